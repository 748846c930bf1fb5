package vstest;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;

/**
 * Runs the cases of one class: its public static methods without arguments
 * whose names begin with "test", or those named after the class. Prints one
 * line per case and the closing line "JAVA CASES: n passed, m failed"; the
 * exit status is 0 when at least one case ran and none failed.
 *
 *   java -Xcheck:jni -Djava.library.path=BIN -cp kit.jar:cases.jar vstest.Runner Cases [case...]
 */
public final class Runner {
  private Runner() {}

  public static void main(String[] args) throws ClassNotFoundException {
    if (args.length < 1) {
      System.out.println("usage: vstest.Runner <class> [case...]");
      System.exit(2);
    }
    Class<?> cls = Class.forName(args[0]);
    List<Method> cases = new ArrayList<>();
    for (Method m : cls.getMethods()) {
      if (!Modifier.isStatic(m.getModifiers()) || m.getParameterCount() != 0) continue;
      if (args.length > 1 ? wanted(m.getName(), args) : m.getName().startsWith("test")) cases.add(m);
    }
    cases.sort((a, b) -> a.getName().compareTo(b.getName()));
    int passed = 0;
    int failed = 0;
    for (Method m : cases) {
      try {
        m.invoke(null);
        System.out.println("PASS " + m.getName());
        ++passed;
      } catch (InvocationTargetException e) {
        System.out.println("FAIL " + m.getName() + ": " + e.getCause());
        e.getCause().printStackTrace(System.out);
        ++failed;
      } catch (IllegalAccessException e) {
        System.out.println("FAIL " + m.getName() + ": " + e);
        ++failed;
      }
    }
    if (args.length > 1 && cases.size() != args.length - 1) {
      System.out.println("FAIL: " + (args.length - 1 - cases.size()) + " named cases not found");
      ++failed;
    }
    System.out.println("JAVA CASES: " + passed + " passed, " + failed + " failed");
    System.out.flush();
    System.exit(failed == 0 && passed > 0 ? 0 : 1);
  }

  private static boolean wanted(String name, String[] args) {
    for (int i = 1; i < args.length; ++i) if (args[i].equals(name)) return true;
    return false;
  }
}
