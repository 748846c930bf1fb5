package spjnitest;

import static vstest.Check.eq;
import static vstest.Check.report;
import static vstest.Check.that;

import com.vantrel.telephony.calbrix.KQapi;
import com.vantrel.telephony.calbrix.QXISession;

/**
 * Java cases of the speech natives against the scripted speech server on the
 * fake node named by KQ_NODE (test_spjni_jvm.cpp), which checks the requests
 * that reached it.
 */
public final class Cases {
  private Cases() {}

  static final String NODE = System.getenv("KQ_NODE");

  static KQapi open() {
    KQapi kq = new KQapi();
    kq.kqHandle = -1;
    eq(0, kq.nativeKQopenInt(kq, true, "engine", false, "REQ", NODE, -1), "open");
    that(kq.kqHandle >= 0, "handle written back: " + kq.kqHandle);
    return kq;
  }

  /** The handle comes back in kqHandle; entry, call and exit lines reach traceOut. */
  public static void openClose() {
    KQapi kq = open();
    eq("spjni.KQapi_nativeKQopenInt() entry", kq.trace.get(0), "entry line");
    eq(" open Murmex session: engine = engine, requester=REQ, rc=0", kq.trace.get(1), "open line");
    eq("spjni.KQapi_nativeKQopenInt() exit", kq.trace.get(2), "exit line");
    kq.trace.clear();
    eq(0, kq.nativeKQcloseInt(kq, false, kq.kqHandle), "close");
    eq(0, kq.trace.size(), "no trace without the flag");
    eq(7, kq.nativeKQcloseInt(kq, true, kq.kqHandle), "closed twice");
    that(kq.trace.contains(" close session: rc=7"), "close line: " + kq.trace);
  }

  /** The recognition flags of both natives, from their booleans. */
  public static void flagTables() {
    KQapi kq = open();
    boolean[][] begin = {{true, true, true}, {false, true, true}, {false, true, false}, {false, false, true}};
    int[] beginFlags = {1, 8, 2, 0};
    for (int i = 0; i < begin.length; ++i) {
      kq.trace.clear();
      kq.nativeKQrecoBeginInt(kq, true, kq.kqHandle, -1, new String[] {"c"}, begin[i][0], begin[i][1], 1, begin[i][2]);
      that(kq.trace.contains("Flags : " + beginFlags[i]), "begin row " + i + ": " + kq.trace);
      kq.nativeKQrecoEndInt(kq, false, kq.kqHandle);
    }
    boolean[][] recognize = {{true, true}, {false, true}, {false, false}};
    int[] recognizeFlags = {1, 2, 0};
    for (int i = 0; i < recognize.length; ++i) {
      kq.trace.clear();
      kq.nativeKQrecognizeInt(kq, true, kq.kqHandle, new String[] {"c"}, 0, recognize[i][0], recognize[i][1], 1);
      that(kq.trace.contains("Flags : " + recognizeFlags[i]), "recognize row " + i + ": " + kq.trace);
    }
    eq(0, kq.nativeKQcloseInt(kq, false, kq.kqHandle), "close");
  }

  /** A context of 40 characters is cut to 30; null and unconvertible elements leave their slot empty. */
  public static void contextList() {
    KQapi kq = open();
    String forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    kq.nativeKQrecoBeginInt(kq, true, kq.kqHandle, -1, new String[] {forty, null, "\u4e00", "last"}, false, false, 1, false);
    that(kq.trace.contains("index=0, context=" + forty.substring(0, 30)), "cut to 30: " + kq.trace);
    eq(2L, kq.trace.stream().filter(l -> l.equals("GetStringChars returned NULL")).count(), "empty slots");
    that(kq.trace.contains("index=3, context=last"), "last: " + kq.trace);
    kq.nativeKQrecoEndInt(kq, false, kq.kqHandle);
    eq(0, kq.nativeKQcloseInt(kq, false, kq.kqHandle), "close");
  }

  /** Names go out in code page 1252; a name outside it is refused with 199 and nothing sent. */
  public static void codePage() {
    KQapi kq = open();
    eq(0, kq.nativeKQloadEInt(kq, false, kq.kqHandle, 3, "p\u20acx"), "euro sign");
    eq(199, kq.nativeKQloadEInt(kq, false, kq.kqHandle, 3, "p\u4e00"), "outside 1252");
    eq(199, kq.nativeKQloadInt(kq, false, kq.kqHandle, null), "null profile");
    eq(199, kq.nativeKQunloadEInt(kq, false, kq.kqHandle, 3, "\u0100"), "unload outside 1252");
    eq(199, kq.nativeKQattachRecoInt(kq, false, kq.kqHandle, "e", "\u4e00"), "attach outside 1252");
    eq(0, kq.nativeKQcloseInt(kq, false, kq.kqHandle), "close");
  }

  /** Empty and null texts answer 0 without a request; failures leave the result fields alone. */
  public static void sayAndFailures() {
    KQapi kq = open();
    eq(0, kq.nativeKQsayTTSInt(kq, true, kq.kqHandle, 1, "", false), "empty text");
    that(kq.trace.contains(" KQsayTTS: empty string...returning to Java"), "empty line: " + kq.trace);
    eq(0, kq.nativeKQsayTTSInt(kq, false, kq.kqHandle, 1, null, false), "null text");
    eq(-1, kq.nativeKQsayTTSInt(kq, false, kq.kqHandle, 1, "\u4e00", false), "text outside 1252");
    int closed = kq.kqHandle;
    eq(0, kq.nativeKQcloseInt(kq, false, closed), "close");
    kq.score = 42;
    kq.words = "kept";
    kq.numberOfResults = 9;
    eq(7, kq.nativeKQgetScoresInt(kq, false, closed), "score of a closed session");
    eq(7, kq.nativeKQgetWordsInt(kq, false, closed), "words of a closed session");
    eq(7, kq.nativeKQgetResultInt(kq, false, closed), "result of a closed session");
    eq(42, kq.score, "score kept");
    eq("kept", kq.words, "words kept");
    eq(9, kq.numberOfResults, "results kept");
    report("done", "yes");
  }

  /**
   * Beside a telephony session of this process: the connection id written
   * back; recognitions whose result asks for confirmation (1) still store
   * their results; five results asked are held to three, two found give
   * arrays of two.
   */
  public static void recognition() {
    QXISession q = new QXISession();
    eq(0, q.nativeInitialise(false, 1, "SP"), "telephony session");
    KQapi kq = new KQapi();
    kq.kqHandle = -1;
    eq(0, kq.nativeKQopenInt(kq, false, "engine", false, "REQ", NODE, q.sessionToken), "open");
    eq(0, kq.nativeKQattachRecoInt(kq, false, kq.kqHandle, "engine", "profile"), "attach");
    eq(7, kq.kqConId, "connection id");
    eq(1, kq.nativeKQrecognizeInt(kq, true, kq.kqHandle, new String[] {"c"}, 7, false, false, 5), "recognize");
    that(kq.trace.contains("no of results requested: 3"), "requested line: " + kq.trace);
    eq(2, kq.recoWords.length, "words");
    eq("three", kq.recoWords[1], "second words");
    eq("ann1", kq.recoAnnot[0], "first annotation");
    eq(0, kq.nativeKQrecoBeginInt(kq, false, kq.kqHandle, 1, new String[] {"c"}, false, false, 3, false), "begin");
    eq(1, kq.nativeKQgetResultInt(kq, false, kq.kqHandle), "result asking for confirmation");
    eq(2, kq.numberOfResults, "results");
    eq(0, kq.nativeKQrecoEndInt(kq, false, kq.kqHandle), "end");
    eq(0, kq.nativeKQcloseInt(kq, false, kq.kqHandle), "close");
    eq(0, q.nativeClose(false, q.sessionToken), "telephony close");
  }

  /**
   * On the sample installation (test_spjni_call.cpp): answers the caller on
   * line 1 and speaks a text through the node's speech server.
   */
  public static void speak() {
    QXISession q = new QXISession();
    eq(0, q.nativeInitialise(false, 1, "SPEAK"), "telephony session");
    long end = System.currentTimeMillis() + 120_000;
    int rc = 3;
    while (rc == 3 && System.currentTimeMillis() < end) rc = q.nativeAnswerCall(false, q.sessionToken);
    eq(0, rc, "answer");
    KQapi kq = new KQapi();
    kq.kqHandle = -1;
    eq(0, kq.nativeKQopenInt(kq, false, null, false, "SPEAK", NODE, q.sessionToken), "open");
    eq(0, kq.nativeKQattachTTSInt(kq, false, kq.kqHandle, "eng1"), "attach");
    eq(0, kq.nativeKQsayTTSInt(kq, false, kq.kqHandle, kq.kqConId, "hello caller", false), "speak");
    eq(0, kq.nativeKQfreeTTSInt(kq, false, kq.kqHandle, kq.kqConId), "free");
    eq(0, kq.nativeKQcloseInt(kq, false, kq.kqHandle), "close");
    eq(0, q.nativeDisconnectCall(false, q.sessionToken), "hang up");
    eq(0, q.nativeClose(false, q.sessionToken), "telephony close");
  }
}
