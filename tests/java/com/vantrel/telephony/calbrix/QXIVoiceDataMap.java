package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.List;

/** Stand-in of the voice data map class: its native of libjphone1.so. */
public class QXIVoiceDataMap {
  static {
    System.loadLibrary("jphone1");
  }

  /** The trace lines received, in order. */
  public final List<String> trace = new ArrayList<>();

  public void traceOut(String line) {
    trace.add(line);
  }

  public native boolean nativeCreateDB(String requester, String database);
}
