package jphone1bare;

import static vstest.Check.eq;
import static vstest.Check.that;

import com.vantrel.telephony.calbrix.QXISession;
import com.vantrel.telephony.calbrix.RecoPSPIntel;

/**
 * The natives on classes that lack result fields and methods
 * (test_jphone1_session.cpp): they set what exists, answer the API's
 * result and leave no exception pending.
 */
public final class BareCases {
  private BareCases() {}

  public static void missingFields() {
    QXISession q = new QXISession();
    eq(0, q.nativeInitialise(false, 1, "APP"), "open");
    that(q.sessionToken > 0, "session " + q.sessionToken);
    eq(0, q.nativeAnswerCall(false, q.sessionToken), "answer");
    eq(0, q.nativeTransferCall(false, q.sessionToken), "transfer without callX: hang up");
    RecoPSPIntel r = new RecoPSPIntel();
    eq(0, r.nativeGetContinuousVoiceResponse(true, q.sessionToken, 5, 2, 8, 0, 5), "continuous");
    eq(null, r.recoResults, "nothing set");
    that(r.trace.contains("mid is null"), "name line: " + r.trace);
    that(r.trace.contains("  fidRecoResults (1) and/or fidRecoScores (0) is 0"), "fields line: " + r.trace);
    eq(0, q.nativeClose(false, q.sessionToken), "close");
  }
}
