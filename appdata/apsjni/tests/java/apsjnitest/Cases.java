package apsjnitest;

import static vstest.Check.eq;
import static vstest.Check.report;
import static vstest.Check.that;

import com.vantrel.extend.util.Item;
import com.vantrel.vs.vad.api.VADCPContext;
import com.vantrel.vs.vad.api.VADCPContext2;
import com.vantrel.vs.vad.api.VADCTLProperties;
import com.vantrel.vs.vad.api.VADCTLStatement;
import com.vantrel.vs.vad.api.VADSADProperties;
import com.vantrel.vs.vad.api.VADSEGProperties;
import com.vantrel.vs.vad.api.VADSEGRecording;
import com.vantrel.vs.vad.api.VADTXSProperties;
import com.vantrel.vs.vad.api.VADUADProperties;
import com.vantrel.vs.vad.api.VADVLMProperties;
import com.vantrel.vs.vad.api.VADVLMStatement;
import com.vantrel.vs.vad.api.VADapi;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.attribute.PosixFilePermissions;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

/**
 * Java cases of the natives against the scripted back-end on the fake node
 * "JNINODE" (test_apsjni_jvm.cpp), which sets up each case's replies and
 * checks the requests that reached it.
 */
public final class Cases {
  private Cases() {}

  static final String NODE = "JNINODE";

  static VADapi open() {
    VADapi api = new VADapi();
    eq(0, api.OpnSesVAD(NODE), "open");
    return api;
  }

  static VADSEGRecording piece(int length, byte[] data) {
    VADSEGRecording r = new VADSEGRecording();
    r.length = length;
    r.data = data;
    return r;
  }

  static VADSEGProperties segProps() {
    return new VADSEGProperties("spoken text", 8000, 1, 8, 4321);
  }

  // ---- sessions and the trace -------------------------------------------------

  /** APSJNI_TRACE is set: only the first open sets the trace up. */
  public static void sessions() throws IOException {
    File trace = new File("APSJNI.OUT");
    VADapi api = new VADapi();
    eq(442, api.CloSesVADint(77), "close before any open");
    that(!trace.exists(), "no trace before the first open");
    api.localNode = "kept";
    api.handle = 12345;
    eq(0, api.OpnSesVAD(NODE), "open a given node");
    eq("kept", api.localNode, "localNode after a given node");
    that(api.handle >= 1 && api.handle <= 2047, "handle " + api.handle);
    that(trace.exists(), "trace after the first open");
    report("trace_mode", PosixFilePermissions.toString(Files.getPosixFilePermissions(trace.toPath())));
    report("trace_first", Files.readAllLines(trace.toPath(), StandardCharsets.ISO_8859_1).get(0));
    that(trace.delete(), "trace removed");
    VADapi none = new VADapi();
    none.localNode = "kept";
    none.handle = 12345;
    int rc = none.OpnSesVAD(null);
    report("null_rc", rc);
    report("null_handle", none.handle);
    eq("", none.localNode, "localNode after a null node");
    VADapi empty = new VADapi();
    empty.localNode = "kept";
    empty.OpnSesVAD("");
    eq("", empty.localNode, "localNode after an empty node");
    that(!trace.exists(), "a second open sets no trace up");
    eq(0, api.CloSesVADint(api.handle), "close");
  }

  // ---- lists and queries ------------------------------------------------------

  /** A null first item sends an empty chain; a null-data item is skipped. */
  public static void recordingChains() {
    VADapi api = open();
    eq(495, api.VADSetSEGRecordingint(api.handle, "APPL", "EN", "SEG", null, segProps()),
        "null first item");
    Item first = new Item(piece(3, new byte[] {1, 2, 3}));
    first.link(new Item(null)).link(new Item(piece(2, new byte[] {7, 8, 9})));
    eq(0, api.VADSetSEGRecordingint(api.handle, "APPL", "EN", "SEG", first, segProps()), "set");
    eq(0, api.VADCreateSEGPropertiesint(api.handle, "APPL", "EN", "SEG", segProps()), "create");
    // pieces that cannot be built: 455, nothing sent
    Item longer = new Item(piece(4, new byte[3]));
    eq(455, api.VADSetSEGRecordingint(api.handle, "APPL", "EN", "SEG", longer, segProps()),
        "length beyond the array");
    eq(455, api.VADSetSEGRecordingint(api.handle, "APPL", "EN", "SEG",
                new Item(piece(-1, new byte[3])), segProps()), "negative length");
    eq(455, api.VADSetSEGRecordingint(api.handle, "APPL", "EN", "SEG",
                new Item(piece(1, null)), segProps()), "no data array");
    eq(455, api.VADSetSEGRecordingint(api.handle, "APPL", "EN", "SEG",
                new Item("not a piece"), segProps()), "not a recording");
  }

  /** The back-end answers a segment list of 3, then 444. */
  public static void failedQueryKeepsReply() {
    VADapi api = open();
    eq(0, api.VADQuerySEGInfoint(api.handle, "APPL", "EN"), "first query");
    int pp = api.pp_resp;
    eq(7, api.segInfMax, "max");
    eq(3, api.segInfCount, "count");
    eq("S2", api.SEG_INF_NAMEint(pp, 2), "name 2");
    eq(null, api.SEG_INF_NAMEint(pp, 3), "name beyond the count");
    eq(null, api.SEG_INF_NAMEint(pp, -1), "negative index");
    eq(null, api.SEG_INF_NAMEint(pp, 5000), "index 5000");
    eq(444, api.VADQuerySEGInfoint(api.handle, "APPL", "EN"), "failed query");
    eq(pp, api.pp_resp, "pp_resp kept");
    eq(0, api.segInfMax, "max zeroed");
    eq(0, api.segInfCount, "count zeroed");
    eq(0, api.CloSesVADint(api.handle), "close");
    eq(null, api.SEG_INF_NAMEint(pp, 0), "a reply of a closed session");
    eq(0, api.APPL_DB_TYPEint(pp, 0, 0), "grid of a closed session");
  }

  /** A detail reply of 99 languages, then a failure. */
  public static void applicationDetail() {
    VADapi api = open();
    api.applDetType = new int[] {-1, -1, -1, -1, -1};
    api.applDetCount = new int[] {-1, -1, -1, -1, -1};
    eq(0, api.VADQueryApplicationDetailint(api.handle, "APPL"), "detail");
    int pp = api.pp_resp;
    for (int k = 0; k < 4; ++k) {
      eq(10 + k, api.applDetType[k], "type " + k);
      eq(20 + k, api.applDetCount[k], "count " + k);
    }
    eq(-1, api.applDetType[4], "fifth type untouched");
    eq(99, api.applLangCount, "languages");
    eq(777, api.APPL_DB_STATEint(pp, 98, 3), "state at (98, 3)");
    eq(98 * 4 + 3, api.APPL_DB_TYPEint(pp, 98, 3), "type at (98, 3)");
    eq(0, api.APPL_DB_STATEint(pp, 99, 0), "language beyond the grid");
    eq(0, api.APPL_DB_COUNTint(pp, 0, 4), "database beyond the grid");
    eq("L7", api.APPL_LANG_IDint(pp, 7), "language 7");
    eq("2026-12-15 9:30:5", String.valueOf(api.APPL_DET_MODIFIED_DATETIMEint(pp, 1)), "date 1");
    eq(null, api.APPL_DET_MODIFIED_DATETIMEint(pp, 5), "date 5");
    eq("2026-1-2 3:4:5", String.valueOf(api.APPL_DB_MODIFIED_DATETIMEint(pp, 98, 3)), "db date");
    eq(444, api.VADQueryApplicationDetailint(api.handle, "APPL"), "failed detail");
    for (int k = 0; k < 4; ++k) {
      eq(0, api.applDetType[k], "type zeroed " + k);
      eq(0, api.applDetCount[k], "count zeroed " + k);
    }
    eq(0, api.applLangCount, "languages zeroed");
    eq(pp, api.pp_resp, "pp_resp kept");
    api.applDetType = new int[2];
    eq(444, api.VADQueryApplicationDetailint(api.handle, "APPL"), "short arrays");
  }

  /** Database properties of both families, then a failure; copies send their names in order. */
  public static void databases() {
    VADapi api = open();
    eq(0, api.VADQuerySEGDBPropertiesint(api.handle, "APPL", "EN", 1), "segment database");
    int pp = api.pp_resp;
    eq(10, api.dbPropRecLen, "record length");
    eq(20, api.dbPropKeyLen, "key length");
    eq(3, api.dbPropNumRecs, "records");
    eq(4096, api.dbPropFileSize, "file size");
    eq(8192, api.dbPropDbSize, "database size");
    eq("2025-6-7 8:9:10", String.valueOf(api.DB_PROP_MODIFIED_DATETIMEint(pp)), "modified");
    eq(448, api.VADQueryVLMDBPropertiesint(api.handle, "APPL", "EN", 1), "module database");
    eq(pp, api.pp_resp, "pp_resp kept");
    eq(0, api.dbPropRecLen + api.dbPropKeyLen + api.dbPropNumRecs + api.dbPropFileSize
            + api.dbPropDbSize, "fields zeroed");
    eq(0, api.VADCopySEGint(api.handle, "A", "EN", "S", "B", "FR", "T", 1), "copy segment");
    eq(0, api.VADCopyVLMDBint(api.handle, "A", "EN", "B", "FR", 1), "copy module database");
    eq(0, api.VADReleaseSEGAccessint(api.handle, "A", "EN", null), "release the database");
  }

  /**
   * Text segments: a list of 2, properties then 444, a text with byte 0x80;
   * the ADSI database's properties and release.
   */
  public static void textSegments() {
    VADapi api = open();
    int h = api.handle;
    eq(0, api.VADQueryTXSInfoint(h, "APPL", "EN"), "list");
    eq(9, api.txsInfMax, "max");
    eq(2, api.txsInfCount, "count");
    eq("T1", api.TXS_INF_NAMEint(api.pp_resp, 1), "name 1");
    eq(null, api.TXS_INF_NAMEint(api.pp_resp, 2), "name beyond the count");
    eq(0, api.VADCreateTXSPropertiesint(h, "APPL", "EN", "T1", new VADTXSProperties(9, "no")),
        "create ignores its properties");
    eq(0, api.VADCreateTXSPropertiesint(h, "APPL", "EN", "T2", null), "create without them");
    eq(0, api.VADSetTXSPropertiesint(h, "APPL", "EN", "T1", new VADTXSProperties(77, "abs")),
        "set");
    eq(495, api.VADSetTXSPropertiesint(h, "APPL", "EN", "T1",
                new VADTXSProperties(0, "x".repeat(51))), "abstract too long");
    eq(0, api.VADQueryTXSPropertiesint(h, "APPL", "EN", "T1", 1), "properties");
    int pp = api.pp_resp;
    eq("2026-11-30 7:8:9", String.valueOf(api.TXS_PROP_MODIFIED_DATETIMEint(pp)), "modified");
    VADTXSProperties back = api.TXS_PROP_STRUCTint(pp);
    eq(42, back.length(), "length");
    eq("about \u20ac", back.abstrct, "abstract");
    eq(444, api.VADQueryTXSPropertiesint(h, "APPL", "EN", "T9", 1), "missing segment");
    eq(pp, api.pp_resp, "pp_resp kept");
    eq(0, api.VADQueryTXSDataint(h, "APPL", "EN", "T1"), "text");
    eq("\u20acab", api.TXS_PROP_TEXTint(api.pp_resp), "text within its count");
    eq(444, api.VADQueryTXSDataint(h, "APPL", "EN", "T9"), "missing text");
    VADTXSProperties props = new VADTXSProperties(5, "set abstract");
    eq(0, api.VADSetTXSDataint(h, "APPL", "EN", "T1", "\u20acxyz", 1000, props), "long length");
    eq(0, api.VADSetTXSDataint(h, "APPL", "EN", "T1", "abcdef", 2, props), "short length");
    eq(497, api.VADSetTXSDataint(h, "APPL", "EN", "T1", "abc", 3, null), "no properties");
    eq(0, api.VADReleaseTXSAccessint(h, "APPL", "EN", null), "release the database");
    eq(0, api.VADReleaseTXSAccessint(h, "APPL", "EN", "T1"), "release a segment");
    eq(0, api.VADQueryADSIDBPropertiesint(h, "APP", "US", 0), "ADSI database");
    eq(12, api.dbPropNumRecs, "ADSI records");
    eq(0, api.VADReleaseADSIAccessint(h, "APP", "US"), "release ADSI");
    eq(0, api.VADCopyADSIDBint(h, "A", "EN", "B", "FR", 1), "copy ADSI");
    eq(0, api.VADCopyTXSint(h, "A", "EN", "S", "B", "FR", "T", 1), "copy segment");
  }

  /** Globals: count 0, then two entries, one with a NUL inside its value. */
  public static void globals() {
    VADapi api = open();
    eq(0, api.VADQueryGlobalInfoint(api.handle), "empty globals");
    eq(0, api.gblInfCount, "count");
    eq(0, api.GBL_INF_DATAint(api.pp_resp).length, "empty array");
    eq(0, api.VADQueryGlobalInfoint(api.handle), "globals");
    VADCTLStatement[] all = api.GBL_INF_DATAint(api.pp_resp);
    eq(2, all.length, "entries");
    eq("db_path", all[0].name, "name 0");
    eq("a\u0000b", all[0].value, "value with a NUL");
    eq("zoz_name", all[1].name, "name 1");
    eq("NODE", all[1].value, "value 1");
    eq(null, api.GBL_INF_DATAint(0), "no reply");
    eq(0, api.VADQueryGlobalInfoint(api.handle), "an entry beyond the reply");
    eq(1, api.GBL_INF_DATAint(api.pp_resp).length, "walk stops inside the reply");
  }

  /** Configuration words and the version (the back-end answers the version once). */
  public static void configAndVersion() {
    VADapi api = open();
    api.configInfo = "kept";
    eq(0, api.VADQueryConfigInfoint(api.handle, "a b c d e"), "five words");
    eq("YNYN", api.configInfo, "answer");
    eq(0, api.VADQueryConfigInfoint(api.handle, "x".repeat(150)), "150 letters");
    api.configInfo = "kept";
    eq(444, api.VADQueryConfigInfoint(api.handle, "a"), "failed");
    eq("kept", api.configInfo, "kept on failure");
    eq(0, api.VADQueryFullVersionint(api.handle), "version");
    eq(4, api.sysVersionVer, "ver");
    eq(3, api.sysVersionRel, "rel");
    eq(2, api.sysVersionMod, "mod");
    eq(1, api.sysVersionBld, "bld");
    eq(444, api.VADQueryFullVersionint(api.handle), "failed version");
    eq(0, api.sysVersionVer + api.sysVersionRel + api.sysVersionMod + api.sysVersionBld,
        "four zeros");
  }

  static VADVLMStatement stmt(int op, String parm) {
    return new VADVLMStatement(op, 2, parm, 0, 5, "cond1", 6, "cond2");
  }

  static Item statements(int n) {
    Item first = new Item(stmt(1, "s0"));
    Item last = first;
    for (int i = 1; i < n; ++i) last = last.link(new Item(stmt(1, "s" + i)));
    return first;
  }

  /** Statements: condition type 0 both ways, op type 0xFF, 248 and 249. */
  public static void vlmStatements() {
    VADapi api = open();
    VADVLMProperties props = new VADVLMProperties(3, 1500, "comment", 99);
    Item first = new Item(stmt(7, "first"));
    first.link(new Item(null)).link(new Item(new VADVLMStatement(8, 1, "second", 1, 2, "p1", 3, "p2")));
    eq(0, api.VADSetVLMStatementsint(api.handle, "APPL", "EN", "MOD", first, props), "set");
    eq(0, api.VADSetVLMStatementsint(api.handle, "APPL", "EN", "MOD", statements(248), props),
        "248 statements");
    eq(456, api.VADSetVLMStatementsint(api.handle, "APPL", "EN", "MOD", statements(249), props),
        "249 statements");
    eq(495, api.VADSetVLMStatementsint(api.handle, "APPL", "EN", "MOD", null, props),
        "empty chain");
    eq(495, api.VADSetVLMStatementsint(api.handle, "APPL", "EN", "MOD",
                new Item(stmt(1, "x".repeat(20))), props), "parameter beyond its field");
    eq(0, api.VADQueryVLMStatementsint(api.handle, "APPL", "EN", "MOD"), "query");
    eq(2, api.vlmStmtCount, "count");
    VADVLMStatement s0 = api.VLM_STMTint(api.pp_resp, 0);
    eq(-1, s0.op_type, "op type 0xFF");
    eq("op", s0.opparm, "op parameter");
    eq(0, s0.if_type, "condition type");
    eq(null, s0.ifparm_1, "first condition");
    eq(null, s0.ifparm_2, "second condition");
    VADVLMStatement s1 = api.VLM_STMTint(api.pp_resp, 1);
    eq("c1", s1.ifparm_1, "first condition kept");
    eq(-128, s1.ifparm_2_type, "type widened with its sign");
    eq(null, api.VLM_STMTint(api.pp_resp, 2), "beyond the count");
    eq(0, api.VADQueryVLMPropertiesint(api.handle, "APPL", "EN", "MOD", 0), "properties");
    eq(2, api.vlmPropState, "state");
    eq(130, api.vlmPropLength, "length");
    VADVLMProperties back = api.VLM_PROP_STRUCTint(api.pp_resp);
    eq(3, back.repeats, "repeats");
    eq(1500, back.timeout, "timeout");
    eq("comment", back.comments, "comments");
    eq(42, back.user(), "user value");
  }

  /** Names outside both code pages are refused; texts keep a space. */
  public static void names() {
    VADapi api = open();
    eq(494, api.VADDeleteSEGint(api.handle, "APPL", "EN", "A\u0416"), "segment name");
    eq(492, api.VADCreateSEGDBint(api.handle, "\u0100PPL", "EN"), "application name");
    eq(497, api.VADCopyVLMint(api.handle, "APPL", "EN", "M", "APPL", "EN", "M\u4e00", 0),
        "target module name");
    eq(492, api.VADQueryApplicationDetailint(api.handle, "A\u0416"), "detail");
    eq(0, api.VADDeleteSEGint(api.handle, "APPL", "EN", "\u20ac\u011e\u00d0"), "page names");
    VADSEGProperties p = new VADSEGProperties("text \u0416", 8000, 1, 8, 0);
    eq(0, api.VADCreateSEGPropertiesint(api.handle, "APPL", "EN", "SEG", p), "text keeps space");
  }

  /** Reply bytes 0xD0 0x80 0x81 under the chosen code page. */
  public static void replyPage() {
    VADapi api = open();
    eq(0, api.VADQuerySEGInfoint(api.handle, "APPL", "EN"), "query");
    String name = api.SEG_INF_NAMEint(api.pp_resp, 0);
    StringBuilder hex = new StringBuilder();
    for (char c : name.toCharArray()) hex.append(String.format("%04X ", (int) c));
    report("chars", hex.toString().trim());
  }

  /** Recording reads: sizes, nulls and a short array. */
  public static void recordingReads() {
    VADapi api = open();
    byte[] data = new byte[8];
    eq(0, api.VADQuerySEGRecordingint(api.handle, "APPL", "EN", "SEG", data, 5), "read");
    eq(3, (int) data[2], "third byte");
    eq(0, (int) data[4], "zero-filled area");
    byte[] small = new byte[2];
    eq(0, api.VADQuerySEGRecordingint(api.handle, "APPL", "EN", "SEG", small, 5), "short array");
    eq(2, (int) small[1], "as far as the array");
    eq(455, api.VADQuerySEGRecordingint(api.handle, "APPL", "EN", "SEG", null, 5), "null array");
    eq(455, api.VADQuerySEGRecordingint(api.handle, "APPL", "EN", "SEG", data, -1), "negative");
    eq(0, api.VADQuerySEGPropertiesint(api.handle, "APPL", "EN", "SEG", 0), "short reply");
    eq(0, api.segPropLength, "length of a short reply");
    VADSEGProperties p = api.SEG_PROP_STRUCTint(api.pp_resp);
    eq("", p.text, "text of a short reply");
    eq(0, p.time(), "time of a short reply");
    eq(0, api.VADCreateTempSEGPropertiesint(api.handle, "APPL", "EN", segProps()), "temp");
    report("temp", api.tempSegName);
  }

  /** APSJNI_TRACE is set: pieces of 4 and 4,000 bytes, a listing. */
  public static void traced() {
    VADapi api = open();
    eq(0, api.VADSetSEGRecordingint(api.handle, "APPL", "EN", "SEG",
                new Item(piece(4, new byte[] {1, 2, 3, 4})), segProps()), "4 bytes");
    eq(0, api.VADSetSEGRecordingint(api.handle, "APPL", "EN", "SEG",
                new Item(piece(4000, new byte[4000])), segProps()), "4,000 bytes");
    eq(0, api.VADQuerySEGInfoint(api.handle, "APPL", "EN"), "listing");
    eq(0, api.CloSesVADint(api.handle), "close");
  }

  /** APSJNI_TRACE is set: a definition set, a page answered 449, a record query. */
  public static void tracedNatives() {
    VADapi api = open();
    eq(0, api.VADSetUADPropertiesint(api.handle, "USERACTION", uad(4, 15)), "set");
    eq(449, api.VADQueryCTLint(api.handle, "APPL", "CTLFILE", 1), "page");
    eq(0, api.VADQueryDBRECPropertiesint(api.handle, "CUSTOMER", "K1", 100, 2), "record");
    eq(0, api.CloSesVADint(api.handle), "close");
  }

  /** Sessions of four threads query at once; each reads its own replies. */
  public static void threads() throws InterruptedException {
    Thread[] all = new Thread[4];
    Throwable[] failed = new Throwable[all.length];
    for (int t = 0; t < all.length; ++t) {
      final int me = t;
      all[t] = new Thread(() -> {
        try {
          VADapi api = open();
          for (int i = 0; i < 40; ++i) {
            eq(0, api.VADQuerySEGInfoint(api.handle, "APPL", "EN"), "query");
            eq("S2", api.SEG_INF_NAMEint(api.pp_resp, 2), "name");
          }
          eq(0, api.CloSesVADint(api.handle), "close");
        } catch (Throwable e) {
          failed[me] = e;
        }
      });
      all[t].start();
    }
    for (int t = 0; t < all.length; ++t) {
      all[t].join();
      if (failed[t] != null) throw new AssertionError("thread " + t, failed[t]);
    }
  }

  // ---- action definitions -----------------------------------------------------

  /**
   * One row per parameter entry: status, description and default as Java
   * sends them, then as they come back from the record the back-end kept.
   */
  static final Object[][] PARMS = {
    {1, "", "", "", null},
    {0, "junk", "junk", null, null},
    {2, null, null, "", null},
    {3, "d", "v", "d", "v"},
  };

  static int[] parmstat() {
    int[] v = new int[PARMS.length];
    for (int i = 0; i < v.length; ++i) v[i] = (Integer) PARMS[i][0];
    return v;
  }

  static String[] parmColumn(int column) {
    String[] v = new String[PARMS.length];
    for (int i = 0; i < v.length; ++i) v[i] = (String) PARMS[i][column];
    return v;
  }

  /** Return codes sent: "OK" at 0, null at 1, "" at 2, "E14" at 14; back: the non-empty ones. */
  static String[] retcodes(int n) {
    String[] v = new String[n];
    v[0] = "OK";
    v[2] = "";
    if (n > 14) v[14] = "E14";
    return v;
  }

  static void checkEntries(int[] stat, String[] desc, String[] dflt, String[] ret, String what) {
    for (int i = 0; i < PARMS.length; ++i) {
      eq(PARMS[i][0], stat[i], what + " status " + i);
      eq(PARMS[i][3], desc[i], what + " description " + i);
      eq(PARMS[i][4], dflt[i], what + " default " + i);
    }
    eq(15, ret.length, what + " return codes");
    for (int j = 0; j < 15; ++j)
      eq(j == 0 ? "OK" : j == 14 ? "E14" : null, ret[j], what + " return code " + j);
  }

  static VADUADProperties uad(int parms, int rets) {
    return new VADUADProperties("TYPE", "MODULE", "function", java.util.Arrays.copyOf(parmstat(), parms),
        java.util.Arrays.copyOf(parmColumn(1), parms), java.util.Arrays.copyOf(parmColumn(2), parms),
        retcodes(rets));
  }

  /** User and system action definitions through a back-end that answers with what was set. */
  public static void actions() {
    VADapi api = open();
    int h = api.handle;
    eq(0, api.VADSetUADPropertiesint(h, "USERACTION", uad(4, 15)), "set");
    eq(0, api.VADQueryUADPropertiesint(h, "USERACTION", 1), "query");
    int pp = api.pp_resp;
    VADUADProperties u = api.UAD_PROP_STRUCTint(pp);
    eq("TYPE", u.type, "type");
    eq("MODULE", u.dll, "module");
    eq("function", u.function, "function");
    checkEntries(u.parmstat, u.parmdesc, u.parmdefault, u.retcode, "user");
    eq("2026-3-4 5:6:7", String.valueOf(api.UAD_PROP_MODIFIED_DATETIMEint(pp)), "modified");
    eq(444, api.VADQueryUADPropertiesint(h, "NONE", 0), "missing");
    eq(pp, api.pp_resp, "pp_resp kept");
    VADSADProperties sys = new VADSADProperties("SYSACT", "sysfunc", parmstat(), parmColumn(1),
        parmColumn(2), retcodes(15));
    eq(0, api.VADCreateSADPropertiesint(h, "SYSACT", sys), "create system action");
    eq(0, api.VADQuerySADPropertiesint(h, "SYSACT", 0), "query system action");
    VADSADProperties s = api.SAD_PROP_STRUCTint(api.pp_resp);
    eq("SYSACT", s.actName, "action name");
    eq("sysfunc", s.function, "system function");
    checkEntries(s.parmstat, s.parmdesc, s.parmdefault, s.retcode, "system");
    that(api.SAD_PROP_MODIFIED_DATETIMEint(api.pp_resp) != null, "system modified");

    // records that cannot be built: 493, nothing sent
    eq(493, api.VADSetUADPropertiesint(h, "USERACTION", uad(3, 15)), "3 parameter entries");
    eq(493, api.VADCreateUADPropertiesint(h, "USERACTION", uad(4, 14)), "14 return codes");
    VADUADProperties noDesc = uad(4, 15);
    noDesc.parmdesc = null;
    eq(493, api.VADSetUADPropertiesint(h, "USERACTION", noDesc), "no description array");
    eq(493, api.VADSetUADPropertiesint(h, "USERACTION", null), "no properties");
    VADUADProperties longType = uad(4, 15);
    longType.type = "SEVENCH";
    eq(493, api.VADSetUADPropertiesint(h, "USERACTION", longType), "type beyond its field");
    sys.parmdesc[3] = "x".repeat(21);
    eq(493, api.VADSetSADPropertiesint(h, "SYSACT", sys), "description beyond its field");

    eq(0, api.VADQueryUADInfoint(h), "user list");
    eq(5, api.uadInfMax, "max");
    eq(2, api.uadInfCount, "count");
    eq("USERACTIONNAME16", api.UAD_INF_NAMEint(api.pp_resp, 1), "16 characters");
    eq(null, api.UAD_INF_NAMEint(api.pp_resp, 2), "beyond the count");
    eq(0, api.VADQuerySADInfoint(h), "system list");
    eq(1, api.sadInfCount, "system count");
    eq("SYSTEM08", api.SAD_INF_NAMEint(api.pp_resp, 0), "8 characters");
    pp = api.pp_resp;
    eq(444, api.VADQuerySADInfoint(h), "failed list");
    eq(0, api.sadInfMax + api.sadInfCount, "counts zeroed");
    eq(pp, api.pp_resp, "pp_resp kept");
    eq(0, api.VADCopyUADint(h, "FROM", "TO"), "copy");
    eq(0, api.VADCopySADint(h, "SFROM", "STO"), "copy system");
    eq(0, api.VADDeleteUADint(h, "USERACTION"), "delete");
    eq(0, api.VADReleaseSADAccessint(h, "SYSACT"), "release");
  }

  // ---- control, setup and user databases -------------------------------------------

  /** A private field of a value object, by reflection. */
  static Object hidden(Object obj, String name) {
    try {
      java.lang.reflect.Field f = obj.getClass().getDeclaredField(name);
      f.setAccessible(true);
      return f.get(obj);
    } catch (ReflectiveOperationException e) {
      throw new AssertionError(name, e);
    }
  }

  /** A list of items whose data are `data` in order (null data kept). */
  static Item items(Object... data) {
    Item first = new Item(data[0]);
    Item last = first;
    for (int i = 1; i < data.length; ++i) last = last.link(new Item(data[i]));
    return first;
  }

  /** Pages answered 449, 0 and 444; lists, properties and statement lists. */
  public static void files() {
    VADapi api = open();
    int h = api.handle;
    eq(449, api.VADQueryCTLint(h, "APPL", "CTLFILE", 1), "page answered 449");
    int pp = api.pp_resp;
    eq(5, api.ctlRestart, "restart of 449");
    eq(3, api.ctlCount, "count of 449");
    VADCTLStatement[] page = api.VAD_CTL_DATAint(pp);
    eq(2, page.length, "a value beyond 4,096 bytes ends the page");
    eq("voice_line", page[0].name, "name");
    eq("7", page[0].value, "value");
    eq("x\u0000y", page[1].value, "value with a NUL");
    eq(0, api.VADQueryCTLint(h, "APPL", "CTLFILE", 5), "last page");
    eq(0, api.ctlRestart, "no restart");
    eq(1, api.ctlCount, "count");
    pp = api.pp_resp;
    eq(444, api.VADQueryCTLint(h, "APPL", "NONE", 0), "failed page");
    eq(0, api.ctlRestart + api.ctlCount, "counts zeroed");
    eq(pp, api.pp_resp, "pp_resp kept");
    eq(449, api.VADQuerySUint(h, "SETUP008", 0), "setup page answered 449");
    eq(2, api.suRestart, "setup restart");
    eq(1, api.suCount, "setup count");
    eq("s1", api.VAD_SU_DATAint(api.pp_resp)[0].name, "setup statement");
    eq(448, api.VADQuerySUint(h, "SETUP008", 2), "failed setup page");
    eq(0, api.suRestart + api.suCount, "setup counts zeroed");
    eq(null, api.VAD_SU_DATAint(0), "no reply");

    eq(0, api.VADQueryCTLInfoint(h, "APPL"), "control files");
    eq(4, api.ctlInfMax, "max");
    eq(1, api.ctlInfCount, "count");
    eq("CTLFILE8", api.CTL_INF_NAMEint(api.pp_resp, 0), "8 characters");
    eq(0, api.VADQueryCTLPropertiesint(h, "APPL", "CTLFILE", 1), "properties");
    pp = api.pp_resp;
    VADCTLProperties p = api.CTL_PROP_STRUCTint(pp);
    eq(7, hidden(p, "voiceLine"), "voice line");
    eq("EN", hidden(p, "voiceLanguage"), "voice language");
    eq("INITIAL", hidden(p, "initialAppl"), "initial application");
    eq("2026-2-1 10:20:30", String.valueOf(api.CTL_PROP_MODIFIED_DATETIMEint(pp)), "modified");
    eq(0, api.VADQueryCTLListint(h, "APPL", 1), "list request");
    eq(pp, api.pp_resp, "the list's reply is not given to Java");
    eq(0, api.VADQuerySUPropertiesint(h, "SETUP008", 0), "setup properties");
    eq("2026-2-1 10:20:31", String.valueOf(api.SU_PROP_MODIFIED_DATETIMEint(api.pp_resp)),
        "setup modified");

    eq(0, api.VADSetCTLint(h, "APPL", "CTLFILE", items(new VADCTLStatement("one", "1"), null,
                new VADCTLStatement("three", "333"))), "second item without data");
    Object[][] unbuildable = {
      {"not a statement", "no statement"},
      {new VADCTLStatement("name", null), "no value"},
      {new VADCTLStatement(null, "v"), "no name"},
      {new VADCTLStatement("x".repeat(17), "v"), "name beyond its field"},
    };
    for (Object[] u : unbuildable) {
      Item list = items(new VADCTLStatement("ok", "v"), u[0]);
      eq(455, api.VADSetCTLint(h, "APPL", "CTLFILE", list), "control: " + u[1]);
      eq(455, api.VADSetSUint(h, "SETUP008", list), "setup: " + u[1]);
    }
    eq(0, api.VADSetSUint(h, "SETUP008", items(new VADCTLStatement("s", "v"))), "setup");
    eq(0, api.VADCreateSUint(h, "SETUP008"), "create setup");
    eq(0, api.VADCopySUint(h, "SETUP008", "SETUP009", 1), "copy setup");
    eq(0, api.VADCopyCTLint(h, "A", "C1", "B", "C2", 1), "copy control file");
    eq(0, api.VADCreateCTLint(h, "APPL", "NEWCTL"), "create control file");
    eq(0, api.VADReleaseCTLAccessint(h, "APPL", null), "release the files");
    eq(0, api.VADReleaseSUAccessint(h, "SETUP008"), "release setup");
  }

  static String text(byte[] b) {
    return new String(b, StandardCharsets.ISO_8859_1);
  }

  /** Databases, keys and records; lengths bounded by the array and the reply. */
  public static void userDatabases() {
    VADapi api = open();
    int h = api.handle;
    eq(0, api.VADQueryDBInfoint(h), "databases");
    eq(6, api.dbInfMax, "max");
    eq(2, api.dbInfCount, "count");
    eq("CUSTOMERS123", api.DB_INF_NAMEint(api.pp_resp, 1), "12 characters");
    eq(0, api.VADQueryDBPropertiesint(h, "CUSTOMER", 1), "properties");
    eq(64, api.dbPropRecLen, "record length");
    eq(9, api.dbPropNumRecs, "records");
    eq(0, api.VADQueryDBRECInfoint(h, "CUSTOMER", "K", 3, 2), "keys");
    eq(10, api.dbRecsMax, "max");
    eq(2, api.dbRecsCount, "count");
    eq(3, api.dbRecsBefore, "before");
    eq(4, api.dbRecsAfter, "after");
    eq("key two", api.DB_RECS_KEYint(api.pp_resp, 1), "key 1");
    eq(null, api.DB_RECS_KEYint(api.pp_resp, 2), "beyond the count");
    eq(444, api.VADQueryDBRECInfoint(h, "CUSTOMER", "Z", 1, 2), "failed keys");
    eq(0, api.dbRecsMax + api.dbRecsCount + api.dbRecsBefore + api.dbRecsAfter, "zeroed");

    api.dbRecMaxLen = -1;
    eq(0, api.VADQueryDBRECPropertiesint(h, "CUSTOMER", "K1", 100, 0), "record");
    int pp = api.pp_resp;
    eq(5, api.dbRecActLen, "actual length");
    eq(100, api.dbRecMaxLen, "maximum");
    eq("hel", text(api.DB_REC_DATAint(pp, 3)), "fewer bytes than the record");
    eq("hello", text(api.DB_REC_DATAint(pp, 100)), "more bytes than the record");
    eq(0, api.DB_REC_DATAint(pp, -1).length, "negative");
    eq(444, api.VADQueryDBRECPropertiesint(h, "CUSTOMER", "K9", 77, 0), "missing record");
    eq(0, api.dbRecActLen, "actual length zeroed");
    eq(77, api.dbRecMaxLen, "maximum set on failure");
    eq(pp, api.pp_resp, "pp_resp kept");
    eq(0, api.VADQueryDBRECPropertiesint(h, "CUSTOMER", "BIG", 16000, 0), "length beyond");
    eq(16368 - 58, api.DB_REC_DATAint(api.pp_resp, 1 << 21).length, "within the reply");

    eq(0, api.VADCreateDBRECPropertiesint(h, "CUSTOMER", "K0", 0, null), "length 0, no array");
    eq(0, api.VADCreateDBRECPropertiesint(h, "CUSTOMER", "K2", 2, new byte[] {1, 2, 3}),
        "two of three bytes");
    eq(494, api.VADCreateDBRECPropertiesint(h, "CUSTOMER", "K3", 4, new byte[3]),
        "beyond the array");
    eq(494, api.VADSetDBRECPropertiesint(h, "CUSTOMER", "K3", -1, new byte[3]), "negative");
    eq(494, api.VADSetDBRECPropertiesint(h, "CUSTOMER", "K3", 1, null), "no array");
    eq(0, api.VADSetDBRECPropertiesint(h, "CUSTOMER", "K2", 0, new byte[4]), "set length 0");
    eq(0, api.VADCreateDBint(h, "NEWDB", 10, 100), "create database");
    eq(0, api.VADCopyDBint(h, "CUSTOMER", "COPY"), "copy");
    eq(0, api.VADDeleteDBint(h, "COPY"), "delete");
    eq(0, api.VADReleaseDBAccessint(h, "CUSTOMER", null), "release the database");
    eq(0, api.VADReleaseDBAccessint(h, "CUSTOMER", "K2"), "release a record");
  }

  // ---- programs and context profiles -----------------------------------------------

  /** REXX sources, tokenised programs and state tables. */
  public static void programs() throws IOException {
    VADapi api = open();
    int h = api.handle;
    byte[] file = new byte[64];
    java.util.Arrays.fill(file, (byte) 'x');
    eq(0, api.VADQueryTRXint(h, "PROG", file), "fetch");
    String name = "TEMP/PROG.trx";
    eq(name, text(java.util.Arrays.copyOf(file, name.length())), "the local name");
    eq("x".repeat(64 - name.length()), text(java.util.Arrays.copyOfRange(file, name.length(), 64)),
        "the rest untouched");
    eq("hello", Files.readString(new File(name).toPath()).trim(), "the fetched source");
    byte[] kept = new byte[64];
    java.util.Arrays.fill(kept, (byte) 'k');
    eq(444, api.VADQueryTRXint(h, "NONE", kept), "failed fetch");
    eq("k".repeat(64), text(kept), "array untouched on failure");
    byte[] small = new byte[4];
    eq(0, api.VADQueryTRXint(h, "PROG", small), "short array");
    eq("TEMP", text(small), "as far as the array");
    eq(0, api.VADQueryTRXint(h, "PROG", null), "no array");

    eq(0, api.VADQueryTRXPropertiesint(h, "PROG", 1), "source properties");
    eq(1234, api.trxPropFileSize, "source size");
    eq("2026-7-8 9:10:11", String.valueOf(api.TRX_PROP_MODIFIED_DATETIMEint(api.pp_resp)),
        "source modified");
    int pp = api.pp_resp;
    eq(444, api.VADQueryTRXPropertiesint(h, "NONE", 1), "missing source");
    eq(0, api.trxPropFileSize, "size zeroed");
    eq(pp, api.pp_resp, "pp_resp kept");
    eq(0, api.VADQueryTBTPropertiesint(h, "PROG", 0), "program properties");
    eq(99, api.tbtPropFileSize, "program size");
    that(api.TBT_PROP_MODIFIED_DATETIMEint(api.pp_resp) != null, "program modified");
    eq(444, api.VADQueryTBTPropertiesint(h, "NONE", 0), "missing program");
    eq(0, api.tbtPropFileSize, "program size zeroed");
    pp = api.pp_resp;
    eq(0, api.VADQueryVPEPropertiesint(h, "APPL", 2), "state table properties");
    eq(pp, api.pp_resp, "its reply is not given to Java");

    Files.writeString(new File("up.rexx").toPath(), "say 1\nsay 2\n");
    eq(0, api.VADSetTRXint(h, "UP", "up.rexx"), "upload");
    that(new File("up.rexx").exists(), "a file outside TEMP is kept");
    eq(0, api.VADConvertVPE2TRXint(h, "APPL", 1), "convert");
    eq(0, api.VADEncodeTBTint(h, "PROG"), "encode");
    eq(0, api.VADCopyTRXint(h, "PROG", "PROG2", 1), "copy source");
    eq(0, api.VADCopyTBTint(h, "PROG", "PROG3", 0), "copy program");
    eq(0, api.VADCopyVPEint(h, "APPL", "APPL2", 1), "copy state table");
    eq(0, api.VADCreateTRXint(h, "NEW"), "create source");
    eq(0, api.VADReleaseTRXAccessint(h, "PROG"), "release source");
    eq(0, api.VADReleaseTBTAccessint(h, "PROG"), "release program");
    eq(0, api.VADReleaseVPEAccessint(h, "APPL"), "release state table");
  }

  static VADCPContext2 context2(String name, int base) {
    return new VADCPContext2(name, "/models/" + name + ".ctx", base, base + 1, base + 2, base + 3,
        base + 4, base + 5, base + 6, base + 7, base + 8, base + 9, base + 10);
  }

  /** Contexts of both forms set, echoed by the back-end and read back; profile lists. */
  public static void contexts() {
    VADapi api = open();
    int h = api.handle;
    eq(0, api.VADSetCPContexts2int(h, "PROFILE",
                items(context2("first", 100), null, context2("second", 200))), "two contexts");
    eq(0, api.VADQueryCPContexts2int(h, "PROFILE"), "query");
    eq(2, api.cpCtxt2Max, "max");
    eq(2, api.cpCtxt2Count, "count");
    for (int i = 0; i < 2; ++i) {
      VADCPContext2 c = api.CP_CTXT_2int(api.pp_resp, i);
      VADCPContext2 want = context2(i == 0 ? "first" : "second", 100 * (i + 1));
      eq(want.name, c.name, "name " + i);
      eq(want.filename, c.filename, "file name " + i);
      int[] got = {c.init_silence, c.cut_silence, c.min_silence, c.min_speech, c.record,
        c.initial_timeout, c.complete_timeout, c.incomplete_timeout, c.language_model,
        c.reject_threshold, c.quest_threshold};
      for (int k = 0; k < got.length; ++k) eq(100 * (i + 1) + k, got[k], "number " + k);
    }
    eq(null, api.CP_CTXT_2int(api.pp_resp, 2), "beyond the count");
    eq(0, api.VADSetCPContextsint(h, "PROFILE",
                items(new VADCPContext("one", "f1", 1, 2, 3, 4, 5))), "first form");
    eq(0, api.VADQueryCPContextsint(h, "PROFILE"), "query first form");
    VADCPContext one = api.CP_CTXTint(api.pp_resp, 0);
    eq("one", one.name, "first form name");
    eq("f1", one.filename, "first form file");
    eq(5, one.record, "first form record");
    eq(493, api.VADSetCPContextsint(h, "PROFILE", null), "an empty chain");
    Object[][] unbuildable = {
      {"not a context", "no context"},
      {new VADCPContext("c", "f", 0, 0, 0, 0, 0), "the other form"},
      {new VADCPContext2(null, "f", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "no name"},
      {context2("x".repeat(31), 0), "name beyond its field"},
      {new VADCPContext2("c", "f".repeat(151), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        "file name beyond its field"},
    };
    for (Object[] u : unbuildable)
      eq(455, api.VADSetCPContexts2int(h, "PROFILE", items(context2("ok", 1), u[0])),
          (String) u[1]);
    eq(444, api.VADQueryCPContextsint(h, "NONE"), "failed query");
    eq(0, api.cpCtxtMax + api.cpCtxtCount, "counts zeroed");

    eq(0, api.VADQueryCPInfoint(h), "profiles");
    eq(3, api.cpInfMax, "max");
    eq(1, api.cpInfCount, "count");
    eq("p".repeat(150), api.CP_INF_NAMEint(api.pp_resp, 0), "150 characters");
    eq(0, api.VADQueryNextCPInfoint(h, 7), "profiles from 7");
    eq(0, api.cpInfCount, "none from 7");
    eq(0, api.VADQueryCPPropertiesint(h, "PROFILE", 1), "profile properties");
    eq(12, api.cpContexts, "contexts");
    that(api.CP_PROP_MODIFIED_DATETIMEint(api.pp_resp) != null, "profile modified");
    eq(444, api.VADQueryCPPropertiesint(h, "NONE", 1), "missing profile");
    eq(0, api.cpContexts, "contexts zeroed");
    eq(0, api.VADCopyCPint(h, "PROFILE", "OTHER", 1), "copy");
    eq(0, api.VADCreateCPint(h, "NEWPROF"), "create");
    eq(0, api.VADDeleteCPContextsint(h, "OTHER"), "delete contexts");
    eq(0, api.VADDeleteCPint(h, "OTHER"), "delete");
    eq(0, api.VADReleaseCPAccessint(h, "PROFILE"), "release");
  }

  // ---- the library as a whole ----------------------------------------------------

  /** Every native, called with a bad handle: 442 or empty, no exception. */
  public static void badHandles() throws IllegalAccessException {
    VADapi api = new VADapi();
    for (Method m : VADapi.class.getDeclaredMethods()) {
      if (!Modifier.isNative(m.getModifiers())) continue;
      Object[] args = new Object[m.getParameterCount()];
      Class<?>[] types = m.getParameterTypes();
      for (int i = 0; i < args.length; ++i) args[i] = sample(types[i], m.getName());
      if (m.getName().equals("OpnSesVAD")) args[0] = NODE;
      Object result;
      try {
        result = m.invoke(api, args);
      } catch (InvocationTargetException e) {
        if (e.getCause() instanceof UnsatisfiedLinkError) continue;
        throw new AssertionError(m.getName() + " threw " + e.getCause());
      }
      report("linked", jniName(m));
      if (m.getName().equals("OpnSesVAD")) {
        eq(0, result, "open");
        eq(0, api.CloSesVADint(api.handle), "close");
        continue;
      }
      if (m.getName().equals("fixFloat")) continue;
      boolean empty = result == null || Integer.valueOf(0).equals(result);
      that(empty || Integer.valueOf(442).equals(result), m.getName() + " gave " + result);
    }
    String s = null;
    try {
      s.length();
      throw new AssertionError("no NullPointerException");
    } catch (NullPointerException e) {
      report("npe", "caught");
    }
  }

  static Object sample(Class<?> t, String method) {
    boolean vlm = method.contains("VLM");
    boolean ctl = method.contains("CTL") || method.contains("SU");
    if (t == int.class) return 1999;
    if (t == String.class) return "APPL";
    if (t == byte[].class) return new byte[2000];
    if (t == Item.class && method.contains("CPContexts2")) return new Item(context2("c", 1));
    if (t == Item.class && method.contains("CPContexts"))
      return new Item(new VADCPContext("c", "f", 1, 2, 3, 4, 5));
    if (t == Item.class && ctl) return new Item(new VADCTLStatement("n", "v"));
    if (t == Item.class) return new Item(vlm ? stmt(1, "s") : piece(2, new byte[] {1, 2}));
    if (t == VADSEGProperties.class) return segProps();
    if (t == VADVLMProperties.class) return new VADVLMProperties(1, 2, "c", 0);
    if (t == VADTXSProperties.class) return new VADTXSProperties(0, "a");
    if (t == VADUADProperties.class) return uad(4, 15);
    if (t == VADSADProperties.class)
      return new VADSADProperties("S", "f", parmstat(), parmColumn(1), parmColumn(2), retcodes(15));
    return null;
  }

  /** Every native's JNI name. */
  public static void natives() {
    for (Method m : VADapi.class.getDeclaredMethods())
      if (Modifier.isNative(m.getModifiers())) report("native", jniName(m));
  }

  static String jniName(Method m) {
    return "Java_com_vantrel_vs_vad_api_VADapi_" + m.getName().replace("_", "_1");
  }
}
