package com.vantrel.telephony.calbrix;

import java.util.ArrayList;
import java.util.List;

/** Stand-in of the telephony session class: the natives of libjphone1.so, the fields they set and the trace lines they send. */
public class QXISession {
  static {
    System.loadLibrary("jphone1");
  }

  public int sessionToken;
  public String localQXNode;
  public String address;
  public boolean callX;
  public String anidnis;
  public int lastRecPlayLength;
  public String lastDTMFString;
  public int event;

  /** The trace lines received, in order. */
  public final List<String> trace = new ArrayList<>();

  public void traceOut(String line) {
    trace.add(line);
  }

  public native int nativeInitialise(boolean trace, int line, String name);

  public native int nativeClose(boolean trace, int session);

  public native int nativeAnswerCall(boolean trace, int session);

  public native int nativeMakeCall(boolean trace, int session, String number, int ringTime);

  public native int nativeDisconnectCall(boolean trace, int session);

  public native int nativeRecordVoiceSegment(boolean trace, int session, String database, int maxTime, boolean beep, boolean dtmfTerm, String requester);

  public native int nativeInitialiseSegmentList(boolean trace, int session);

  public native int nativeAddToSegmentList(boolean trace, int session, String server, String database, String key);

  public native int nativePlayVoiceSegments(boolean trace, int session, int dtmfTerm, boolean continuous, int count);

  public native int nativePlayDTMFString(boolean trace, int session, String tones);

  public native int nativeClearDTMFBuffer(boolean trace, int session);

  public native int nativeGetDTMFString(boolean trace, int session, int maxTones, String termTones, int maxTime);

  public native int nativeConsultCall(boolean trace, int session, String prefix, String number, int finalState, boolean byDtmf);

  public native int nativeTransferCall(boolean trace, int session);

  public native int nativeConferenceCall(boolean trace, int session, String tones);

  public native int nativeHoldCall(boolean trace, int session, String tones);

  public native int nativeRetrieveCall(boolean trace, int session, String tones);

  public native int nativeWaitEvent(boolean trace, int session, int timeout, int flags);

  public native int nativeCountDTMFs(boolean trace, int session);

  public native int nativeStartAsyncPlayVoiceSegments(boolean trace, int session, int dtmfTerm);

  public native int nativeStopAsyncPlay(boolean trace, int session);
}
