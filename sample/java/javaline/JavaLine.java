package javaline;

import com.vantrel.telephony.calbrix.QXISession;

/**
 * The sample installation's Java application: it answers the calls of one
 * line of the node in the current directory through the telephony natives
 * (libjphone1.so), plays the greeting of the voice database PROMPTS, takes
 * the caller's keys up to "#", says them back digit by digit, says goodbye
 * and hangs up; then it waits for the next call. It prints one line a step.
 * It waits for the node when there is none and ends when the process that
 * started it has ended (under scripts/run.sh: the node).
 *
 * <p>javaline.sh LINE runs it.
 */
public final class JavaLine {
  private static final String NODE = "VSNODE";
  private static final String PROMPTS = "PROMPTS";
  private static final int MOST_KEYS = 8;
  private static final int KEY_SECONDS = 10;
  /** nativeAnswerCall: no call came within the line's wait. */
  private static final int NO_CALL_YET = 3;

  private final int line;
  private final ProcessHandle starter;

  private JavaLine(int line, ProcessHandle starter) {
    this.line = line;
    this.starter = starter;
  }

  public static void main(String[] args) throws InterruptedException {
    int line = args.length > 0 ? Integer.parseInt(args[0]) : 5;
    ProcessHandle starter = ProcessHandle.current().parent().orElse(ProcessHandle.current());
    new JavaLine(line, starter).run();
  }

  private void say(String text) {
    System.out.println("line " + line + ": " + text);
    System.out.flush();
  }

  private void run() throws InterruptedException {
    boolean told = false;
    while (starter.isAlive()) {
      QXISession q = new QXISession();
      if (q.nativeInitialise(false, line, "JAVALINE") != 0) {
        if (!told) say("waiting for node " + NODE);
        told = true;
        Thread.sleep(1000);
        continue;
      }
      told = false;
      say("waiting for a call");
      answerCalls(q);
      q.nativeClose(false, q.sessionToken);
      say("the node ended the session");
    }
  }

  // Calls until the node ends the session or the starter has ended.
  private void answerCalls(QXISession q) {
    int s = q.sessionToken;
    while (starter.isAlive()) {
      int rc = q.nativeAnswerCall(false, s);
      if (rc == NO_CALL_YET) continue;
      if (rc != 0) return;
      say("call from " + q.anidnis);
      play(q, "GREETING");
      q.nativeGetDTMFString(false, s, MOST_KEYS, "#", KEY_SECONDS);
      String keys = q.lastDTMFString == null ? "" : q.lastDTMFString;
      say("keys " + keys);
      StringBuilder digits = new StringBuilder();
      for (char c : keys.toCharArray()) {
        if (c >= '0' && c <= '9') digits.append(c);
      }
      String[] said = new String[digits.length() + 1];
      for (int i = 0; i < digits.length(); ++i) said[i] = "DIGIT" + digits.charAt(i);
      said[digits.length()] = "GOODBYE";
      play(q, said);
      q.nativeDisconnectCall(false, s);
      say("hung up");
    }
  }

  // Plays the prompts one after the other.
  private static void play(QXISession q, String... keys) {
    int s = q.sessionToken;
    q.nativeInitialiseSegmentList(false, s);
    for (String key : keys) q.nativeAddToSegmentList(false, s, NODE, PROMPTS, key);
    q.nativePlayVoiceSegments(false, s, 0, false, 0);
  }
}
