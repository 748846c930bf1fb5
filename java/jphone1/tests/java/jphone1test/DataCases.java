package jphone1test;

import static vstest.Check.eq;
import static vstest.Check.report;
import static vstest.Check.that;

import com.vantrel.telephony.calbrix.QXIAction;
import com.vantrel.telephony.calbrix.QXIVoiceDataMap;
import com.vantrel.telephony.calbrix.QXIVoiceManager;
import java.util.ArrayList;
import java.util.List;

/**
 * Java cases of the voice data and action natives on the DBIFC store of
 * this node that test_jphone1_data.cpp lays out (VSGBL.CFG names the node,
 * DBNODES.CFG its data directory); the test checks the files and the test
 * action module's log.
 */
public final class DataCases {
  private DataCases() {}

  static final int CONSTANT = 1;
  static final int VARIABLE = 2;

  /** Check leaves a missing database missing; create makes it, and again answers true. */
  public static void databases() {
    QXIVoiceManager vm = new QXIVoiceManager();
    eq(false, vm.nativeCheckForDB("REQ", "MISSING"), "check of a missing database");
    eq("jphone1.QXIVoiceManager_nativeCheckForDB() entry", vm.trace.get(0), "entry line");
    eq("  database filename=MISSING", vm.trace.get(1), "file line");
    eq("jphone1.QXIVoiceManager_nativeCheckForDB() exit", vm.trace.get(2), "exit line");
    QXIVoiceDataMap map = new QXIVoiceDataMap();
    eq(true, map.nativeCreateDB("REQ", "NEWDB"), "create");
    eq("jphone1.QXIVoiceDataMap_nativeCreateDB() entry", map.trace.get(0), "create entry line");
    eq(true, map.nativeCreateDB("REQ", "NEWDB"), "create of an existing database");
    eq(true, vm.nativeCheckForDB("REQ", "NEWDB"), "check after the create");
    eq(false, map.nativeCreateDB("REQ", "../OUTSIDE"), "a name outside the data directory");
    eq(false, map.nativeCreateDB(null, null), "null names");
    eq(false, vm.nativeCheckForDB(null, null), "check of null names");
    report("path", vm.nativeGetDataPath("REQ"));
    that(vm.trace.contains("  Calbrix data path=" + vm.nativeGetDataPath("REQ")), "path line: " + vm.trace);
    eq(true, vm.nativeCopySegment("REQ", "A", "1", "B", "2"), "copy");
    eq(true, vm.nativeDeleteSegment("REQ", "A", "1"), "delete");
    eq(true, vm.nativeImport("REQ", "f.wav", "A", "1"), "import");
  }

  /** Without a database session on this node: false, null, and the open's trace; import needs none. */
  public static void noDatabaseSession() {
    QXIVoiceManager vm = new QXIVoiceManager();
    eq(false, vm.nativeCheckForDB("ABCDEFGHIJ", "NEWDB"), "check");
    eq(" --Failed to open database session, OpnSessDAE returned 310, req_name=JavaIVR_VABCDEFG, zoz_name=NOWHERE",
        vm.trace.get(1), "open line");
    eq(null, vm.nativeGetDataPath("REQ"), "data path");
    vm.trace.clear();
    eq(true, vm.nativeImport("REQ", "f.wav", "A", "1"), "import");
    eq(List.of("jphone1.QXIVoiceManager_nativeImport() entry", "jphone1.QXIVoiceManager_nativeImport() exit"),
        vm.trace, "import lines");
    eq(101, QXIAction.nativeInitialiseClass(true), "actions without a session");
    that(QXIAction.trace.contains("qxjact.QXIAction_nativeInitialiseClass() exit, rc=101"), "exit line: " + QXIAction.trace);
  }

  static int invoke(int handle, String action, int t1, String v1, int t2, String v2, int t3, String v3, int t4, String v4) {
    return QXIAction.nativeInvokeAction(false, handle, action, t1, v1, t2, v2, t3, v3, t4, v4);
  }

  /** The table takes the six database actions and every user action, once. */
  public static void actionTable() {
    eq(0, QXIAction.nativeInitialiseClass(true), "first");
    List<String> added = new ArrayList<>();
    for (String l : QXIAction.trace) if (l.startsWith("  Added")) added.add(l);
    eq(List.of("  Added System Action Get_Record", "  Added System Action Add_Record",
        "  Added System Action Close_Database", "  Added System Action Delete_Record",
        "  Added System Action Get_Next_Record", "  Added System Action Update_Record",
        "  Added User Action Java_Noop", "  Added User Action Java_Script"), added, "actions added");
    QXIAction.trace.clear();
    eq(0, QXIAction.nativeInitialiseClass(true), "second");
    eq(List.of("qxjact.QXIAction_nativeInitialiseClass() entry", "qxjact.QXIAction_nativeInitialiseClass() exit, rc=0"),
        QXIAction.trace, "second reads nothing");
  }

  /** A new block's variables, set and get, and the invocations' arguments. */
  public static void invocations() {
    eq(0, QXIAction.nativeInitialiseClass(false), "table");
    int h = QXIAction.nativeInitialiseVCB(true, 7, "LINE7");
    that(h != 0, "handle");
    eq("7", QXIAction.nativeGetVariable(false, h, "voice_line"), "voice_line");
    eq("US_English", QXIAction.nativeGetVariable(false, h, "voice_language"), "voice_language");
    eq("", QXIAction.nativeGetVariable(false, h, "state_server"), "state_server");
    eq(null, QXIAction.nativeGetVariable(true, h, "nosuch"), "unknown variable");
    that(QXIAction.trace.contains("  could not find variable nosuch"), "missing line: " + QXIAction.trace);
    eq(0, QXIAction.nativeSetVariable(false, h, "nums", "4 5"), "set");
    // A constant and a variable: the module logs the constant's text and the variable's value.
    eq(3, invoke(h, "Java_Script", CONSTANT, "3 9", VARIABLE, "nums", 0, null, 0, null), "constant and variable");
    // Pairs after a type-0 pair are ignored.
    eq(8, invoke(h, "Java_Script", CONSTANT, "8", 0, "x", CONSTANT, "1", VARIABLE, "nums"), "after type 0");
    eq(4, invoke(h, "Java_Script", VARIABLE, "nums", 0, null, 0, null, 0, null), "variable popped");
    eq("5", QXIAction.nativeGetVariable(false, h, "nums"), "the action's write");
    eq(0, invoke(h, "Java_Noop", 0, null, 0, null, 0, null, 0, null), "user action");
    eq(103, invoke(h, "Play_Prompt", CONSTANT, "1", 0, null, 0, null, 0, null), "another system action");
    eq(103, invoke(h, "No_Such", 0, null, 0, null, 0, null, 0, null), "unknown action");
    eq(103, invoke(h, "get_record", CONSTANT, "a", CONSTANT, "b", CONSTANT, "c", VARIABLE, "d"), "names compared exactly");
    eq(104, invoke(h, "Get_Record", CONSTANT, "JNODE", CONSTANT, "CALLERS.DAT", CONSTANT, "K001", 0, "rec"), "three pairs");
    eq(104, invoke(h, "Close_Database", CONSTANT, "JNODE", 0, null, 0, null, 0, null), "close needs two");
    eq(0, invoke(h, "Get_Record", CONSTANT, "JNODE", CONSTANT, "CALLERS.DAT", CONSTANT, "K001", VARIABLE, "rec"), "Get_Record");
    eq("hello", QXIAction.nativeGetVariable(false, h, "rec"), "record read");
    // Java nulls: refused, nothing pending.
    eq(103, invoke(h, null, CONSTANT, null, 0, null, 0, null, 0, null), "null action");
    eq(-1, QXIAction.nativeSetVariable(false, h, null, null), "null name");
    eq(null, QXIAction.nativeGetVariable(false, h, null), "get of a null name");
    int unnamed = QXIAction.nativeInitialiseVCB(false, 2, null);
    that(unnamed != 0, "a block without a name");
    QXIAction.nativeReleaseVCB(false, unnamed);
    QXIAction.nativeReleaseVCB(false, h);
  }

  /** Released, zero and made-up handles are refused and release nothing. */
  public static void staleHandles() {
    eq(0, QXIAction.nativeInitialiseClass(false), "table");
    int h = QXIAction.nativeInitialiseVCB(false, 1, "A");
    int other = QXIAction.nativeInitialiseVCB(false, 2, "B");
    QXIAction.nativeReleaseVCB(false, h);
    int reused = QXIAction.nativeInitialiseVCB(false, 3, "C");
    that(reused != h, "a new block gets a new handle");
    for (int bad : new int[] {h, 0, -1, 12345, h + 1, h ^ 0x10000}) {
      if (bad == other || bad == reused) continue;
      eq(103, invoke(bad, "Java_Noop", 0, null, 0, null, 0, null, 0, null), "invoke " + bad);
      eq(-1, QXIAction.nativeSetVariable(false, bad, "v", "x"), "set " + bad);
      eq(null, QXIAction.nativeGetVariable(false, bad, "voice_line"), "get " + bad);
      QXIAction.nativeReleaseVCB(false, bad);
    }
    eq("2", QXIAction.nativeGetVariable(false, other, "voice_line"), "the other block kept");
    eq("3", QXIAction.nativeGetVariable(false, reused, "voice_line"), "the new block kept");
    QXIAction.nativeReleaseVCB(false, other);
    QXIAction.nativeReleaseVCB(false, reused);
  }

  /** Two threads with two blocks invoking at once each see their own variables. */
  public static void twoThreads() throws InterruptedException {
    eq(0, QXIAction.nativeInitialiseClass(false), "table");
    final int rounds = 200;
    final List<String> failures = java.util.Collections.synchronizedList(new ArrayList<>());
    Thread[] threads = new Thread[2];
    for (int t = 0; t < 2; ++t) {
      final int base = (t + 1) * 1000;
      threads[t] = new Thread(() -> {
        int h = QXIAction.nativeInitialiseVCB(false, base, "T" + base);
        StringBuilder nums = new StringBuilder();
        for (int i = 0; i < rounds; ++i) nums.append(base + i).append(' ');
        QXIAction.nativeSetVariable(false, h, "nums", nums.toString());
        for (int i = 0; i < rounds; ++i) {
          int rc = invoke(h, "Java_Script", VARIABLE, "nums", 0, null, 0, null, 0, null);
          if (rc != (short) (base + i)) failures.add(base + ": " + i + " gave " + rc);
        }
        if (!String.valueOf(base).equals(QXIAction.nativeGetVariable(false, h, "voice_line")))
          failures.add(base + ": voice_line");
        QXIAction.nativeReleaseVCB(false, h);
      });
    }
    for (Thread t : threads) t.start();
    for (Thread t : threads) t.join();
    eq(List.of(), failures, "each thread's own variables");
  }
}
