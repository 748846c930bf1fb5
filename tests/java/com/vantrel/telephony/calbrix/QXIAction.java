package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** Stand-in of the action class: the static natives of libjphone1.so and the trace lines they send. */
public class QXIAction {
  static {
    System.loadLibrary("jphone1");
  }

  /** The trace lines received, in order, from every thread. */
  public static final List<String> trace = Collections.synchronizedList(new ArrayList<>());

  public static void traceOut(String line) {
    trace.add(line);
  }

  public static native int nativeInitialiseClass(boolean trace);

  public static native int nativeInitialiseVCB(boolean trace, int line, String name);

  public static native int nativeInvokeAction(boolean trace, int handle, String action, int type1, String value1, int type2, String value2, int type3, String value3, int type4, String value4);

  public static native int nativeSetVariable(boolean trace, int handle, String name, String value);

  public static native String nativeGetVariable(boolean trace, int handle, String name);

  public static native void nativeReleaseVCB(boolean trace, int handle);
}
