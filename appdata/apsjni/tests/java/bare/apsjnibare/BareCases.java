package apsjnibare;

import static vstest.Check.that;

import com.vantrel.vs.vad.api.VADapi;

/**
 * The natives on a class that lacks a field they need (test_apsjni_jvm.cpp):
 * the look-up's error is left for Java to catch, and no JNI call follows it
 * (the JVM's JNI checks would warn).
 */
public final class BareCases {
  private BareCases() {}

  public static void missingFields() {
    VADapi api = new VADapi();
    try {
      int rc = api.VADQueryApplicationInfoint(1);
      throw new AssertionError("no NoSuchFieldError, rc=" + rc);
    } catch (NoSuchFieldError e) {
      that(String.valueOf(e.getMessage()).contains("pp_resp"), "the error: " + e.getMessage());
    }
  }
}
