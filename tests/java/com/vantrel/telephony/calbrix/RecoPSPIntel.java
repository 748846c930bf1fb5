package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.List;

/** Stand-in of the recognition resource class: the natives of libjphone1.so and the fields they set. */
public class RecoPSPIntel {
  static {
    System.loadLibrary("jphone1");
  }

  public String lastRecoString;
  public String[] recoResults;
  public int[] recoScores;
  public int lastRecPlayLength;
  public String name = "reco";

  /** The trace lines received, in order. */
  public final List<String> trace = new ArrayList<>();

  public void traceOut(String line) {
    trace.add(line);
  }

  public String getName() {
    return name;
  }

  public native int nativeAttachResource(boolean trace, int session, int type, String requirements);

  public native int nativeDetachResource(boolean trace, int session, int type);

  public native int nativeGetRecoInfo(boolean trace, int session, int subVocab);

  public native int nativePlayAndRecognise(boolean trace, int session, int dtmfTerm, boolean continuous, boolean recognise, int vocabulary, int count);

  public native int nativeGetDiscreteVoiceResponse(boolean trace, int session, int vocabulary, int maxTime, int maxWords, int tone, String termResponses);

  public native int nativeGetContinuousVoiceResponse(boolean trace, int session, int vocabulary, int minLength, int maxLength, int tone, int options);
}
