package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.List;

/** A recognition class without recoScores and without getName. */
public class RecoPSPIntel {
  static {
    System.loadLibrary("jphone1");
  }

  public String[] recoResults;

  public final List<String> trace = new ArrayList<>();

  public void traceOut(String line) {
    trace.add(line);
  }

  public native int nativeGetContinuousVoiceResponse(boolean trace, int session, int vocabulary, int minLength, int maxLength, int tone, int options);
}
