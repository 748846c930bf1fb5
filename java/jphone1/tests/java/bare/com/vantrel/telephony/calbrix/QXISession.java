package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.List;

/** A session class without most result fields: the natives skip what is missing. */
public class QXISession {
  static {
    System.loadLibrary("jphone1");
  }

  public int sessionToken;

  public final List<String> trace = new ArrayList<>();

  public void traceOut(String line) {
    trace.add(line);
  }

  public native int nativeInitialise(boolean trace, int line, String name);

  public native int nativeClose(boolean trace, int session);

  public native int nativeAnswerCall(boolean trace, int session);

  public native int nativeTransferCall(boolean trace, int session);
}
