package jphone1test;

import static vstest.Check.eq;
import static vstest.Check.report;
import static vstest.Check.that;

import com.vantrel.telephony.calbrix.QXISession;
import com.vantrel.telephony.calbrix.RecoPSPIntel;
import com.vantrel.telephony.calbrix.TTSPlayLHNT;

/**
 * Java cases of the telephony session natives against the scripted
 * Telephony Server of test_jphone1_session.cpp (the node "zoz_name" of
 * VSGBL.CFG names), which checks the requests that reached it.
 */
public final class SessionCases {
  private SessionCases() {}

  static QXISession open() {
    QXISession q = new QXISession();
    eq(0, q.nativeInitialise(true, 1, "APP"), "open");
    that(q.trace.contains("   about to open session, req_name=JavaIVR_TAPP, line=1"), "open line: " + q.trace);
    return q;
  }

  /** The open's fields; the stop flag; the ring time around a call; requests a line without call extension answers itself. */
  public static void plainLine() {
    QXISession q = open();
    that(q.sessionToken > 0, "session " + q.sessionToken);
    report("node", q.localQXNode);
    eq("5551234", q.address, "address cut at ':'");
    eq(false, q.callX, "no call extension");
    int s = q.sessionToken;
    eq(3, q.nativeAnswerCall(false, s), "the stop flag ends a wait without a call");
    eq(null, q.anidnis, "no numbers yet");
    eq(0, q.nativeAnswerCall(false, s), "a call");
    eq("1234:567", q.anidnis, "numbers");
    q.trace.clear();
    eq(13, q.nativeMakeCall(true, s, "5551234", 30), "a failed call with a ring time");
    that(q.trace.contains("   ring time successfully set to 30"), "set line: " + q.trace);
    that(q.trace.contains("   ring time successfully reset"), "reset line: " + q.trace);
    eq(0, q.nativeMakeCall(false, s, "5551234", 0), "ring time 0");
    eq(0, q.nativeMakeCall(false, s, "5551234", -1), "ring time -1");
    eq(0, q.nativeTransferCall(false, s), "transfer hangs up");
    eq(99, q.nativeHoldCall(false, s, " "), "hold with a blank");
    eq(99, q.nativeConferenceCall(false, s, " "), "conference with a blank");
    eq(99, q.nativeRetrieveCall(false, s, " "), "retrieve with a blank");
    eq(99, q.nativeConsultCall(false, s, " ", "123", 1, true), "consult with a blank prefix");
    eq(0, q.nativeHoldCall(false, s, "#1"), "hold by tones");
    eq(0, q.nativeConsultCall(false, s, "9", "123", 1, true), "consult by tones");
    eq(0, q.nativeConsultCall(false, s, "9", "123", 1, false), "consult by a call");
    eq(0, q.nativeClose(false, s), "close");
  }

  /** Whether the line extends calls, and what a line that does answers for transfer and consult. */
  public static void callXRow() {
    QXISession q = open();
    report("callX", q.callX);
    if (q.callX) {
      eq(99, q.nativeConsultCall(false, q.sessionToken, "9", "123", 1, true), "consult by tones");
      eq(0, q.nativeTransferCall(false, q.sessionToken), "transfer");
    }
    eq(0, q.nativeClose(false, q.sessionToken), "close");
  }

  /** The alternatives asked for, held within 1 to 5, and the results stored. */
  public static void continuous() {
    QXISession q = open();
    RecoPSPIntel r = new RecoPSPIntel();
    eq(0, r.nativeGetContinuousVoiceResponse(true, q.sessionToken, 5, 2, 8, 0, 9), "options 9");
    eq(2, r.recoResults.length, "results");
    eq("1234", r.recoResults[0], "first text");
    eq(12, r.recoScores[1], "second score");
    that(r.trace.contains("reco"), "getName line: " + r.trace);
    that(r.trace.contains("recogniser returned (2) results: (1234;11)(5678;12)"), "results line: " + r.trace);
    eq(0, r.nativeGetContinuousVoiceResponse(false, q.sessionToken, 5, 2, 8, 0, -3), "options -3");
    eq(1, r.recoResults.length, "one result");
    eq(0, q.nativeClose(false, q.sessionToken), "close");
  }

  /** Text-to-speech attached, refused with its reason traced, detached; a discrete recognition's words; events and tone counts. */
  public static void resources() {
    QXISession q = open();
    int s = q.sessionToken;
    TTSPlayLHNT tts = new TTSPlayLHNT();
    eq(0, tts.nativeAttachTTS(true, s, "voice=kate"), "attach");
    eq("qxjttslh.TSPlayLHNT_nativeAttachTTS entry", tts.trace.get(0), "entry line");
    eq("qxjttslh.TSPlayLHNT_nativeAttachTTS exit", tts.trace.get(1), "exit line");
    eq(0, tts.nativeDetachTTS(false, s), "detach");
    tts.trace.clear();
    eq(-1, tts.nativeAttachTTS(true, s, "voice=kate"), "attach refused");
    that(tts.trace.size() == 3 && tts.trace.get(1).startsWith("Server Error "), "reason line: " + tts.trace);
    RecoPSPIntel r = new RecoPSPIntel();
    eq(4, r.nativeGetDiscreteVoiceResponse(true, s, 2, 10, 4, 0, "#"), "words up to the terminator");
    eq("A#", r.lastRecoString, "words");
    that(r.trace.contains("--Calling VArecgE with termRespString = [#]"), "call line: " + r.trace);
    that(r.trace.contains("  recogniser returned 'A#'"), "words line: " + r.trace);
    q.trace.clear();
    eq(24, q.nativeWaitEvent(true, s, 30000, 6), "an event");
    eq(4, q.event, "the stream's stop");
    that(q.trace.contains("VAwaitEvent returned rc=24, event=4"), "event line: " + q.trace);
    eq(3, q.nativeWaitEvent(false, s, 30000, 6), "a time-out");
    eq(4, q.event, "the event kept");
    eq(7, q.nativeCountDTMFs(true, s), "tones waiting");
    that(q.trace.contains("VAcntD returned rc=0, count=7"), "count line: " + q.trace);
    eq(0, q.nativeCountDTMFs(false, s), "a failed count counts none");
    eq(0, q.nativeClose(false, s), "close");
  }
}
