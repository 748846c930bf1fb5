package vstest;

import java.util.Objects;

/** Assertions of the Java cases: a failure throws with what was expected. */
public final class Check {
  private Check() {}

  public static void eq(Object expected, Object actual, String what) {
    if (!Objects.equals(expected, actual))
      throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
  }

  public static void that(boolean condition, String what) {
    if (!condition) throw new AssertionError(what);
  }

  /** Prints a value for the test that started the JVM: "value <name> <text>". */
  public static void report(String name, Object value) {
    System.out.println("value " + name + " " + value);
  }
}
