package apsjnitest;

import static vstest.Check.eq;
import static vstest.Check.report;
import static vstest.Check.that;

import com.vantrel.extend.util.Item;
import com.vantrel.vs.vad.api.VADCPContext;
import com.vantrel.vs.vad.api.VADCPContext2;
import com.vantrel.vs.vad.api.VADCTLStatement;
import com.vantrel.vs.vad.api.VADSEGProperties;
import com.vantrel.vs.vad.api.VADUADProperties;
import com.vantrel.vs.vad.api.VADSEGRecording;
import com.vantrel.vs.vad.api.VADVLMProperties;
import com.vantrel.vs.vad.api.VADVLMStatement;
import com.vantrel.vs.vad.api.VADapi;
import java.util.Arrays;

/** Java cases of the natives against APPSTOR in a real node "JNISTOR" (test_apsjni_node.cpp). */
public final class NodeCases {
  private NodeCases() {}

  static VADapi open() {
    VADapi api = new VADapi();
    eq(0, api.OpnSesVAD("JNISTOR"), "open");
    return api;
  }

  static byte[] pattern(int n, int seed) {
    byte[] b = new byte[n];
    for (int i = 0; i < n; ++i) b[i] = (byte) (i * 31 + seed);
    return b;
  }

  static VADSEGRecording piece(byte[] data) {
    VADSEGRecording r = new VADSEGRecording();
    r.length = data.length;
    r.data = data;
    return r;
  }

  /** A recording of three items, the second without data, read back whole. */
  public static void recording() {
    VADapi api = open();
    int h = api.handle;
    eq(447, api.VADQuerySEGDBPropertiesint(h, "APPL", "EN", 2), "no database yet");
    eq(0, api.VADCreateSEGDBint(h, "APPL", "EN"), "create database");
    VADSEGProperties props = new VADSEGProperties("end to end", 8000, 1, 8, 999);
    eq(444, api.VADQuerySEGPropertiesint(h, "APPL", "EN", "RAND", 2), "lock the new name");
    eq(0, api.VADCreateSEGPropertiesint(h, "APPL", "EN", "RAND", props), "create segment");
    byte[] one = pattern(5000, 1);
    byte[] three = pattern(9000, 3);
    Item first = new Item(piece(one));
    first.link(new Item(null)).link(new Item(piece(three)));
    eq(0, api.VADSetSEGRecordingint(h, "APPL", "EN", "RAND", first, props), "upload");
    byte[] back = new byte[1 << 20];
    eq(0, api.VADQuerySEGRecordingint(h, "APPL", "EN", "RAND", back, back.length), "download");
    eq(true, Arrays.equals(one, Arrays.copyOfRange(back, 0, 5000)), "first piece");
    eq(true, Arrays.equals(three, Arrays.copyOfRange(back, 5000, 14000)), "third piece");
    eq(true, Arrays.equals(new byte[back.length - 14000],
                 Arrays.copyOfRange(back, 14000, back.length)), "nothing beyond");
    eq(0, api.VADQuerySEGPropertiesint(h, "APPL", "EN", "RAND", 0), "properties");
    eq(14000, api.segPropLength, "length");
    VADSEGProperties stored = api.SEG_PROP_STRUCTint(api.pp_resp);
    eq("end to end", stored.text, "text");
    eq(8000, stored.sample_rate, "rate");
    report("time", stored.time());
    that(api.SEG_PROP_MODIFIED_DATETIMEint(api.pp_resp) != null, "modified date-time");
    eq(0, api.VADQuerySEGInfoint(h, "APPL", "EN"), "list");
    eq(1, api.segInfCount, "one segment");
    eq("RAND", api.SEG_INF_NAMEint(api.pp_resp, 0), "its name");
    api.tempSegName = "kept";
    that(api.VADCreateTempSEGPropertiesint(h, "NOAPP", "EN", props) != 0, "temp without database");
    eq("kept", api.tempSegName, "kept on failure");
    eq(0, api.VADReleaseSEGAccessint(h, "APPL", "EN", null), "release");
    eq(0, api.CloSesVADint(h), "close");
  }

  /** A module with statements and properties, and the application's detail. */
  public static void moduleAndDetail() {
    VADapi api = open();
    int h = api.handle;
    eq(447, api.VADQueryVLMDBPropertiesint(h, "APPL", "EN", 2), "no database yet");
    eq(0, api.VADCreateVLMDBint(h, "APPL", "EN"), "create database");
    VADVLMProperties props = new VADVLMProperties(2, 3000, "list", 0);
    eq(444, api.VADQueryVLMPropertiesint(h, "APPL", "EN", "MOD", 2), "lock the new name");
    eq(0, api.VADCreateVLMPropertiesint(h, "APPL", "EN", "MOD", props), "create module");
    // operations 13 to 26, conditions 1 to 12, parameter types 'C', 'V', 'X'
    Item first = new Item(new VADVLMStatement(13, 'C', "hello", 0, 9, "x", 9, "y"));
    first.link(new Item(new VADVLMStatement(14, 'V', "world", 5, 'X', "c1", 'C', "c2")));
    eq(0, api.VADSetVLMStatementsint(h, "APPL", "EN", "MOD", first, props), "statements");
    eq(0, api.VADQueryVLMStatementsint(h, "APPL", "EN", "MOD"), "query statements");
    eq(2, api.vlmStmtCount, "count");
    VADVLMStatement a = api.VLM_STMTint(api.pp_resp, 0);
    eq("hello", a.opparm, "first parameter");
    eq(13, a.op_type, "first operation");
    eq(0, a.ifparm_1_type, "no condition");
    eq(null, a.ifparm_1, "no condition text");
    VADVLMStatement b = api.VLM_STMTint(api.pp_resp, 1);
    eq(5, b.if_type, "condition type");
    eq("c2", b.ifparm_2, "second condition");
    eq((int) 'C', b.ifparm_2_type, "second condition's type");
    eq(0, api.VADQueryVLMPropertiesint(h, "APPL", "EN", "MOD", 0), "properties");
    VADVLMProperties back = api.VLM_PROP_STRUCTint(api.pp_resp);
    eq(3000, back.timeout, "timeout");
    eq("list", back.comments, "comments");
    eq(0, api.VADQueryVLMInfoint(h, "APPL", "EN"), "modules");
    eq("MOD", api.VLM_INF_NAMEint(api.pp_resp, 0), "module name");
    eq(0, api.VADReleaseVLMAccessint(h, "APPL", "EN", null), "release");

    eq(0, api.VADQueryApplicationInfoint(h), "applications");
    eq("APPL", api.APPL_INF_NAMEint(api.pp_resp, 0), "application");
    eq(0, api.VADQueryApplicationDetailint(h, "APPL"), "detail");
    eq(1, api.applLangCount, "languages");
    eq("EN", api.APPL_LANG_IDint(api.pp_resp, 0), "language");
    report("vlm_state", api.APPL_DB_STATEint(api.pp_resp, 0, 0));
    that(api.APPL_DB_MODIFIED_DATETIMEint(api.pp_resp, 0, 0) != null, "database date-time");
    eq(0, api.VADQueryFullVersionint(h), "version");
    eq(0, api.CloSesVADint(h), "close");
  }

  /** A user action definition created and read back equal field by field. */
  public static void userAction() {
    VADapi api = open();
    int h = api.handle;
    String[] ret = new String[15];
    ret[0] = "Done";
    ret[7] = "Busy line";
    ret[14] = "Last";
    VADUADProperties sent = new VADUADProperties("USER", "MYACTS", "Act_Entry",
        new int[] {1, 2, 0, 1}, new String[] {"Number", "Tries", null, "Prompt"},
        new String[] {"", "3", null, "hello"}, ret);
    eq(0, api.VADQueryUADInfoint(h), "empty list (makes the database)");
    eq(0, api.uadInfCount, "no definitions yet");
    eq(444, api.VADQueryUADPropertiesint(h, "MyAction", 2), "lock the new name");
    eq(0, api.VADCreateUADPropertiesint(h, "MyAction", sent), "create");
    eq(0, api.VADQueryUADPropertiesint(h, "MyAction", 0), "query");
    VADUADProperties back = api.UAD_PROP_STRUCTint(api.pp_resp);
    eq(sent.type, back.type, "type");
    eq(sent.dll, back.dll, "module");
    eq(sent.function, back.function, "function");
    eq(Arrays.toString(sent.parmstat), Arrays.toString(back.parmstat), "statuses");
    eq(Arrays.toString(sent.parmdesc), Arrays.toString(back.parmdesc), "descriptions");
    eq("[null, 3, null, hello]", Arrays.toString(back.parmdefault), "defaults");
    eq(Arrays.toString(ret), Arrays.toString(back.retcode), "return codes");
    that(api.UAD_PROP_MODIFIED_DATETIMEint(api.pp_resp) != null, "modified date-time");
    eq(0, api.VADQueryUADInfoint(h), "list");
    eq(1, api.uadInfCount, "one definition");
    eq("MyAction", api.UAD_INF_NAMEint(api.pp_resp, 0), "its name");
    eq(0, api.CloSesVADint(h), "close");
  }

  /** 3,000 statements of a control file set at once and read back page by page. */
  public static void controlFile() {
    VADapi api = open();
    int h = api.handle;
    final int n = 3000;
    Item first = new Item(new VADCTLStatement("name0", "value-0"));
    Item last = first;
    for (int i = 1; i < n; ++i)
      last = last.link(new Item(new VADCTLStatement("name" + i, "value-" + i + "-" + "v".repeat(i % 40))));
    eq(447, api.VADQueryCTLPropertiesint(h, "APPL", "BIG", 2), "lock the new file");
    eq(0, api.VADCreateCTLint(h, "APPL", "BIG"), "create");
    eq(0, api.VADSetCTLint(h, "APPL", "BIG", first), "set");
    int read = 0;
    int pages = 0;
    int start = 1;
    do {
      eq(0, api.VADQueryCTLint(h, "APPL", "BIG", start), "page from " + start);
      VADCTLStatement[] page = api.VAD_CTL_DATAint(api.pp_resp);
      eq(api.ctlCount, page.length, "statements of the page");
      for (VADCTLStatement st : page) {
        eq("name" + read, st.name, "name " + read);
        eq(read == 0 ? "value-0" : "value-" + read + "-" + "v".repeat(read % 40), st.value,
            "value " + read);
        ++read;
      }
      ++pages;
      start = api.ctlRestart;
      that(start == 0 || start == read + 1, "restart " + start + " after " + read);
    } while (start != 0 && pages < 1000);
    eq(n, read, "every statement");
    report("pages", pages);
    eq(0, api.VADReleaseCTLAccessint(h, "APPL", "BIG"), "release");
    eq(0, api.CloSesVADint(h), "close");
  }

  /** Records of a user database walked by key in both directions. */
  public static void userRecords() {
    VADapi api = open();
    int h = api.handle;
    eq(447, api.VADQueryDBPropertiesint(h, "CUSTDB", 2), "lock the new database");
    eq(0, api.VADCreateDBint(h, "CUSTDB", 10, 20), "create");
    for (int i = 1; i <= 5; ++i) {
      String key = "K0" + i;
      eq(444, api.VADQueryDBRECPropertiesint(h, "CUSTDB", key, 20, 2), "lock " + key);
      byte[] data = ("data " + i).getBytes(java.nio.charset.StandardCharsets.ISO_8859_1);
      eq(0, api.VADCreateDBRECPropertiesint(h, "CUSTDB", key, data.length, data), "create " + key);
    }
    eq(0, api.VADQueryDBRECInfoint(h, "CUSTDB", "K02", 1, 2), "after K02");
    report("up", api.dbRecsCount + " " + api.dbRecsBefore + " " + api.dbRecsAfter + " "
        + api.DB_RECS_KEYint(api.pp_resp, 0) + " " + api.DB_RECS_KEYint(api.pp_resp, 1));
    eq(0, api.VADQueryDBRECInfoint(h, "CUSTDB", "K04", 2, 2), "before K04");
    report("down", api.dbRecsCount + " " + api.dbRecsBefore + " " + api.dbRecsAfter + " "
        + api.DB_RECS_KEYint(api.pp_resp, 0) + " " + api.DB_RECS_KEYint(api.pp_resp, 1));
    eq(0, api.VADQueryDBRECPropertiesint(h, "CUSTDB", "K03", 20, 0), "record K03");
    eq(6, api.dbRecActLen, "its length");
    eq("data 3", new String(api.DB_REC_DATAint(api.pp_resp, 20),
        java.nio.charset.StandardCharsets.ISO_8859_1), "its bytes");
    eq(0, api.CloSesVADint(h), "close");
  }

  /**
   * A REXX source set from a local file and fetched back identical; the
   * fixture state table ABC converted and the conversion tokenised.
   */
  public static void programs() throws java.io.IOException {
    VADapi api = open();
    int h = api.handle;
    String source = "/* mine */\nsay 'hello'\nexit 0\n";
    java.nio.file.Path local = java.nio.file.Path.of("mine.rexx");
    java.nio.file.Files.writeString(local, source);
    eq(447, api.VADQueryTRXPropertiesint(h, "MINE", 2), "lock the new source");
    eq(0, api.VADCreateTRXint(h, "MINE"), "create");
    eq(0, api.VADSetTRXint(h, "MINE", "mine.rexx"), "set");
    byte[] file = new byte[64];
    eq(0, api.VADQueryTRXint(h, "MINE", file), "fetch");
    int n = 0;
    while (n < file.length && file[n] != 0) ++n;
    String name = new String(file, 0, n, java.nio.charset.StandardCharsets.ISO_8859_1);
    eq("TEMP/MINE.trx", name, "local file");
    eq(source, java.nio.file.Files.readString(java.nio.file.Path.of(name)), "identical source");
    eq(0, api.VADQueryTRXPropertiesint(h, "MINE", 0), "properties");
    eq(source.length(), api.trxPropFileSize, "size");

    eq(0, api.VADQueryVPEPropertiesint(h, "abc", 1), "state table");
    eq(447, api.VADQueryTRXPropertiesint(h, "abc", 2), "lock the conversion");
    eq(0, api.VADConvertVPE2TRXint(h, "abc", 0), "convert");
    eq(447, api.VADQueryTBTPropertiesint(h, "abc", 2), "lock the program");
    eq(0, api.VADEncodeTBTint(h, "abc"), "encode");
    eq(0, api.VADQueryTBTPropertiesint(h, "abc", 0), "program properties");
    that(api.tbtPropFileSize > 0, "program size " + api.tbtPropFileSize);
    eq(0, api.CloSesVADint(h), "close");
  }

  /** A profile's contexts of both forms set and read back equal. */
  public static void profiles() {
    VADapi api = open();
    int h = api.handle;
    String profile = "Profiles.Main";
    eq(447, api.VADQueryCPPropertiesint(h, profile, 2), "lock the new profile");
    eq(0, api.VADCreateCPint(h, profile), "create");
    Item first = new Item(new VADCPContext("digits", "digits.ctx", 10, 20, 30, 40, 1));
    first.link(new Item(new VADCPContext("yesno", "yes_no.ctx", 11, 0, 31, 41, 0)));
    eq(0, api.VADSetCPContextsint(h, profile, first), "set first form");
    eq(0, api.VADQueryCPContextsint(h, profile), "query first form");
    eq(2, api.cpCtxtCount, "count");
    VADCPContext a = api.CP_CTXTint(api.pp_resp, 1);
    eq("yesno|yes_no.ctx|11|0|31|41|0", a.name + "|" + a.filename + "|" + a.init_silence + "|"
        + a.cut_silence + "|" + a.min_silence + "|" + a.min_speech + "|" + a.record, "second");
    VADCPContext2 want = new VADCPContext2("menu", "menu.ctx", 1, 2, 3, 4, 1, 500, 600, 700, 2, 55, 66);
    eq(0, api.VADSetCPContexts2int(h, profile, new Item(want)), "set second form");
    eq(0, api.VADQueryCPContexts2int(h, profile), "query second form");
    eq(1, api.cpCtxt2Count, "count 2");
    VADCPContext2 b = api.CP_CTXT_2int(api.pp_resp, 0);
    eq(values(want), values(b), "second form");
    eq(0, api.VADQueryCPPropertiesint(h, profile, 0), "properties");
    eq(1, api.cpContexts, "contexts");
    eq(0, api.VADQueryCPInfoint(h), "profiles");
    eq(profile, api.CP_INF_NAMEint(api.pp_resp, 0), "its name");
    eq(0, api.CloSesVADint(h), "close");
  }

  static String values(VADCPContext2 c) {
    return c.name + "|" + c.filename + "|" + c.init_silence + "|" + c.cut_silence + "|"
        + c.min_silence + "|" + c.min_speech + "|" + c.record + "|" + c.initial_timeout + "|"
        + c.complete_timeout + "|" + c.incomplete_timeout + "|" + c.language_model + "|"
        + c.reject_threshold + "|" + c.quest_threshold;
  }
}
