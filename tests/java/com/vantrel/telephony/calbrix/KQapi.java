package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.List;

/** Stand-in of the speech client class: the natives of libspjni.so, the result fields they set and the trace lines they send. */
public class KQapi {
  static {
    System.loadLibrary("spjni");
  }

  public int kqHandle;
  public int kqConId;
  public int numberOfResults;
  public String words;
  public String annot;
  public String vocab;
  public int score;
  public String[] recoWords;
  public String[] recoAnnot;

  /** The trace lines received, in order. */
  public final List<String> trace = new ArrayList<>();

  public void traceOut(String line) {
    trace.add(line);
  }

  public native int nativeKQopenInt(KQapi kq, boolean trace, String engine, boolean ct, String requester, String node, int tsSession);

  public native int nativeKQcloseInt(KQapi kq, boolean trace, int session);

  public native int nativeKQloadInt(KQapi kq, boolean trace, int session, String profile);

  public native int nativeKQloadEInt(KQapi kq, boolean trace, int session, int connection, String profile);

  public native int nativeKQunloadInt(KQapi kq, boolean trace, int session, String profile);

  public native int nativeKQunloadEInt(KQapi kq, boolean trace, int session, int connection, String context);

  public native int nativeKQattachRecoInt(KQapi kq, boolean trace, int session, String engine, String contextProfile);

  public native int nativeKQfreeRecoInt(KQapi kq, boolean trace, int session, int connection);

  public native int nativeKQlinkCTInt(KQapi kq, boolean trace, int session);

  public native int nativeKQunlinkCTInt(KQapi kq, boolean trace, int session);

  public native int nativeKQrecoBeginInt(KQapi kq, boolean trace, int connection, int value, String[] contexts, boolean a, boolean b, int limit, boolean c);

  public native int nativeKQrecoEndInt(KQapi kq, boolean trace, int connection);

  public native int nativeKQgetResultInt(KQapi kq, boolean trace, int connection);

  public native int nativeKQnextMatchInt(KQapi kq, boolean trace, int connection);

  public native int nativeKQgetWordsInt(KQapi kq, boolean trace, int connection);

  public native int nativeKQgetAnnotInt(KQapi kq, boolean trace, int connection);

  public native int nativeKQgetVocabInt(KQapi kq, boolean trace, int connection);

  public native int nativeKQgetScoresInt(KQapi kq, boolean trace, int connection);

  public native int nativeKQrecognizeInt(KQapi kq, boolean trace, int connection, String[] contexts, int value, boolean a, boolean b, int requested);

  public native int nativeKQattachTTSInt(KQapi kq, boolean trace, int session, String engine);

  public native int nativeKQfreeTTSInt(KQapi kq, boolean trace, int session, int connection);

  public native int nativeKQsayTTSInt(KQapi kq, boolean trace, int connection, int value, String text, boolean flag);

  public native int nativeVAaplayBegin(KQapi kq, boolean trace, int session, int dtmfTerm, int repeat, int first, int vocabulary, int continuous);

  public native int nativeVAaplayEnd(KQapi kq, boolean trace, int session, int when);
}
