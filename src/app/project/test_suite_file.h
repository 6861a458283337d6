#pragma once
// Benchmark suite files: JSON documents whose root object holds "tests".
// The application offers every project file it is asked to import to
// loadTestSuite first and runs the suite instead when it is valid.
struct TestSuite;

// Fills the suite from the file at the UTF-8 `path` (reset first); the
// caller tests `valid`. Scene files are resolved against "base_path", the
// configurations and the results file against the suite file's folder. A
// file that does not read is logged at error level; so is a results file
// outside the suite's folder, which leaves the suite invalid, so that a
// file from elsewhere never chooses where the run writes.
void loadTestSuite(TestSuite& suite, const char* path);
