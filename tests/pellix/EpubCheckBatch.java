// Runs the EPUB validator over every file named on the command line in one
// JVM (starting the JVM costs seconds; each further book costs little).
// Prints each file's messages and a summary; exits 1 when any book has an
// error or a fatal error.
import com.adobe.epubcheck.api.EpubCheck;
import com.adobe.epubcheck.util.WriterReportImpl;
import java.io.File;
import java.io.PrintWriter;

public class EpubCheckBatch {
  public static void main(String[] args) {
    PrintWriter out = new PrintWriter(System.out, true);
    int failed = 0;
    for (String name : args) {
      long start = System.nanoTime();
      WriterReportImpl report = new WriterReportImpl(out, name, true);
      new EpubCheck(new File(name), report).doValidate();
      int bad = report.getErrorCount() + report.getFatalErrorCount();
      out.println("== " + name + ": " + report.getFatalErrorCount() + " fatal, "
          + report.getErrorCount() + " errors, " + report.getWarningCount() + " warnings, "
          + (System.nanoTime() - start) / 1000000 + " ms");
      if (bad > 0) failed++;
    }
    out.println("== " + failed + " of " + args.length + " books with errors");
    System.exit(failed == 0 ? 0 : 1);
  }
}
