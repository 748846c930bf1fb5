package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.List;

/** Stand-in of the text-to-speech resource class: the natives of libjphone1.so. */
public class TTSPlayLHNT {
  static {
    System.loadLibrary("jphone1");
  }

  /** The trace lines received, in order. */
  public final List<String> trace = new ArrayList<>();

  public void traceOut(String line) {
    trace.add(line);
  }

  public native int nativeAttachTTS(boolean trace, int session, String requirements);

  public native int nativeDetachTTS(boolean trace, int session);

  public native int nativePlayTTS(boolean trace, int session, boolean dtmfTerm, String text);
}
