package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.List;

/** Stand-in of the voice manager class: its natives of libjphone1.so. */
public class QXIVoiceManager {
  static {
    System.loadLibrary("jphone1");
  }

  /** The trace lines received, in order. */
  public final List<String> trace = new ArrayList<>();

  public void traceOut(String line) {
    trace.add(line);
  }

  public native boolean nativeCheckForDB(String requester, String database);

  public native String nativeGetDataPath(String requester);

  public native boolean nativeCopySegment(String requester, String fromDatabase, String fromKey, String toDatabase, String toKey);

  public native boolean nativeDeleteSegment(String requester, String database, String key);

  public native boolean nativeImport(String requester, String file, String database, String key);
}
