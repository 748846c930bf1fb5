package jphone1test;

import static vstest.Check.eq;
import static vstest.Check.report;
import static vstest.Check.that;

import com.vantrel.telephony.calbrix.QXIAction;
import com.vantrel.telephony.calbrix.QXISession;

/**
 * A Java voice application on line 1 of the sample installation
 * (test_jphone1_call.cpp): it answers the simulated caller, plays two
 * prompts, collects the caller's keys, records a message into a database
 * that does not exist yet, hangs up, calls out, and reads a record through
 * the database actions. The test checks what the caller heard and what was
 * stored.
 */
public final class CallCases {
  private CallCases() {}

  static final long WAIT_MS = 120_000;

  /** The call, step by step. */
  public static void call() {
    QXISession q = new QXISession();
    eq(0, q.nativeInitialise(false, 1, "E2E"), "open");
    report("node", q.localQXNode);
    int s = q.sessionToken;
    long end = System.currentTimeMillis() + WAIT_MS;
    int rc = 3;
    while (rc == 3 && System.currentTimeMillis() < end) rc = q.nativeAnswerCall(false, s);
    eq(0, rc, "answer");
    report("anidnis", q.anidnis);

    eq(0, q.nativeInitialiseSegmentList(false, s), "new list");
    eq(0, q.nativeAddToSegmentList(true, s, "VSNODE", "PROMPTS", "GREETING"), "first");
    eq(0, q.nativeAddToSegmentList(false, s, "VSNODE", "PROMPTS", "GOODBYE"), "second");
    rc = q.nativePlayVoiceSegments(false, s, 0, false, 0);
    that(rc == 0 || rc == 1, "play: " + rc);
    that(q.lastRecPlayLength > 0, "bytes played: " + q.lastRecPlayLength);

    rc = q.nativeGetDTMFString(false, s, 3, "#", 20);
    that(rc == 4 || rc == 5, "keys: " + rc);
    report("keys", q.lastDTMFString);

    eq(0, q.nativeInitialiseSegmentList(false, s), "list for the message");
    eq(0, q.nativeAddToSegmentList(false, s, "VSNODE", "NEWVOICE", "MESSAGE"), "message");
    eq(3, q.nativeRecordVoiceSegment(true, s, "NEWVOICE", 2, false, false, "E2E"), "record to the time");
    that(q.trace.contains("creating new database NEWVOICE"), "create line: " + q.trace);
    report("recorded", q.lastRecPlayLength);
    eq(0, q.nativeDisconnectCall(false, s), "hang up");

    eq(0, q.nativeMakeCall(false, s, "5550199", 0), "outbound call");
    eq(0, q.nativeDisconnectCall(false, s), "hang up the outbound call");
    eq(0, q.nativeClose(false, s), "close");

    eq(0, QXIAction.nativeInitialiseClass(false), "actions");
    int h = QXIAction.nativeInitialiseVCB(false, 1, "E2E");
    eq(0, QXIAction.nativeInvokeAction(false, h, "Get_Record", 1, "VSNODE", 1, "CALLERS.DAT", 1, "K001", 2, "rec"), "Get_Record");
    eq("hello", QXIAction.nativeGetVariable(false, h, "rec"), "the record");
    QXIAction.nativeReleaseVCB(false, h);
  }
}
