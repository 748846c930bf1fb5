package gramtest;

import static vstest.Check.eq;
import static vstest.Check.report;
import static vstest.Check.that;

import com.vantrel.telephony.calbrix.RecoKQ;
import java.nio.charset.StandardCharsets;

/**
 * Java cases of the grammar natives (test_gramjnid_jvm.cpp): the grammar and
 * output directory come from GRAM_BNF and GRAM_DIR; what the compiler was
 * passed and freed the test reads from the stand-in's log.
 */
public final class Cases {
  private Cases() {}

  /** Reports the working path (or "null"). */
  public static void cpPath() {
    report("path", String.valueOf(RecoKQ.getCpPath()));
  }

  /** Without the compiler: failure each time, arrays returned as they are. */
  public static void noCompiler() {
    eq(true, RecoKQ.compileBNFToFSG("/tmp", "/tmp/none.bnf", 1252), "first compile");
    eq(true, RecoKQ.compileBNFToFSG("/tmp", "/tmp/none.bnf", 1252), "second compile");
    byte[] rule = "rule".getBytes(StandardCharsets.US_ASCII);
    that(RecoKQ.ruleNameToFSGName(rule) == rule, "the argument itself");
  }

  /** Compiles GRAM_BNF into GRAM_DIR and converts two rule names. */
  public static void compile() {
    report("compiled", !RecoKQ.compileBNFToFSG(System.getenv("GRAM_DIR"), System.getenv("GRAM_BNF"), 1252));
    byte[] empty = new byte[0];
    that(RecoKQ.ruleNameToFSGName(empty) == empty, "an empty array as it is");
    byte[] rule = "<my rule>".getBytes(StandardCharsets.US_ASCII);
    byte[] converted = RecoKQ.ruleNameToFSGName(rule);
    report("converted", converted == rule ? "same" : new String(converted, StandardCharsets.US_ASCII));
    eq(true, RecoKQ.compileBNFToFSG(null, System.getenv("GRAM_BNF"), 1252), "null directory");
  }
}
