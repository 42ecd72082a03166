// The archive header tool, run as a program: its whole output and its exit
// code are compared for each kind of archive header it may meet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each test lays out small archives on disk, starts the tool as a child process and compares the
// text and exit code that come back. Header packs the twelve leading bytes, MakeFile writes them
// into a directory the fixture creates and removes, and RunTool gathers the child's output.
// HeaderLines builds the first three expected lines from literal strings, so the expected numbers
// are not computed by the same arithmetic as the tool's.
struct RunResult {
    std::string out;
    // Stays -1 when the pipe could not be made or the child was ended by a signal, a value that no
    // case expects.
    int exit_code = -1;
};

// Runs the tool with exactly these arguments; stdout and stderr are kept
// apart so a message sent to the wrong stream shows up as a mismatch.
RunResult RunTool(const std::vector<std::string> &args) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // Only descriptor 1 is redirected; the child's stderr stays the test's own and never
        // reaches the out field.
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(HDRPEEK_PROGRAM));
        // The pointers borrow from args, which stays alive in the child until execv replaces the
        // process image.
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(HDRPEEK_PROGRAM, argv.data());
        // Reached only when execv fails. _exit skips the buffers and exit handlers copied from the
        // test process, and 127 differs from the 0 or 1 the cases expect.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file
    // after the child exits.
    close(out_pipe[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe could not exit, and
    // both processes would hang.
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Lowest byte first, whatever the host's byte order: 1012 is 0x3F4 and becomes F4 03 00 00.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Takes exactly four characters of ident, without its terminator, so the result is 12 bytes.
// Negative values keep their two's complement bits: -1 becomes FF FF FF FF.
std::string Header(const char ident[4], int32_t dir_offset, int32_t dir_length) {
    return std::string(ident, 4) + Le32(static_cast<uint32_t>(dir_offset)) +
           Le32(static_cast<uint32_t>(dir_length));
}

class HdrpeekTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so
        // templ holds the real directory name afterwards.
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hdrpeek_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The files go first because rmdir removes only an empty directory.
        for (const std::string &f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }

    // Writes the leading bytes and extends the file with a hole to its size,
    // so multi-gigabyte archives cost no disk space.
    std::string MakeFile(const std::string &name, const std::string &bytes, off_t size) {
        std::string path = dir_ + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // EXPECT is used since gtest's ASSERT macros need a function returning void; the explicit
        // return below does the stopping.
        EXPECT_GE(fd, 0);
        if (fd < 0) return path;
        files_.push_back(path);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The size is absolute, not added to the bytes written: a 12-byte header with size 1284
        // gives a file of 1284 bytes whose tail reads as zeros.
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

std::string HeaderLines(const std::string &path, const std::string &offset,
                        const std::string &length) {
    return "File: " + path + "\nDir offset: " + offset + "\nDir length: " + length + "\n";
}

struct ArchiveCase {
    const char *name;
    std::string bytes;
    // The file's full length, which may exceed the bytes given above; 64 bits wide because two
    // cases go beyond what a signed 32-bit value holds.
    int64_t size;
    // The decimal value and its hexadecimal bit pattern as printed, so a negative offset of -1 is
    // expected as 0xFFFFFFFF.
    std::string offset_line;
    std::string length_line;
    std::string rest;  // everything after the three header lines
    int exit_code;
};

}  // namespace

// The expected data size is the file size less 12 and the directory length, whether or not that
// makes sense: 1284 - 12 - 272 = 1000, 100 - 12 + 64 = 152 and 500 - 12 - 1360 = -872. For the
// wrapping case, 1284 - 12 + 2147483648 = 2147484920, which less 2^32 is -2147482376.
TEST_F(HdrpeekTest, ArchiveHeaders) {
    const int64_t big = (int64_t{5} << 30) + 4;  // past both 2 GiB and 4 GiB
    // The expected file counts fit a length divided by 128 for PAK2 and by 64 for PACK, the
    // fraction dropped toward zero: 272 gives 2 and -64 gives 0 for PAK2, while 130 gives 2 and
    // -64 gives -1 for PACK.
    const std::vector<ArchiveCase> cases = {
        {"pak2", Header("PAK2", 1012, 272), 1284, "1012 (0x3F4)", "272 (0x110)",
         "Format: PAK2\nFiles in directory: 2\nTotal file size: 1284 bytes\n"
         "Data section size: 1000 bytes\n",
         0},
        {"pack_truncating_count", Header("PACK", 12, 130), 142, "12 (0xC)", "130 (0x82)",
         "Format: Original PAK\nFiles in directory: 2\nTotal file size: 142 bytes\n"
         "Data section size: 0 bytes\n",
         0},
        {"unknown_ident", Header("PAK1", 1012, 272), 1284, "1012 (0x3F4)", "272 (0x110)",
         "ERROR: Invalid PAK header\n", 1},
        {"pak2_negative_length", Header("PAK2", -1, -64), 100, "-1 (0xFFFFFFFF)",
         "-64 (0xFFFFFFC0)",
         "Format: PAK2\nFiles in directory: 0\nTotal file size: 100 bytes\n"
         "Data section size: 152 bytes\n",
         0},
        {"pack_negative_length", Header("PACK", 0, -64), 100, "0 (0x0)", "-64 (0xFFFFFFC0)",
         "Format: Original PAK\nFiles in directory: -1\nTotal file size: 100 bytes\n"
         "Data section size: 152 bytes\n",
         0},
        {"directory_longer_than_file", Header("PAK2", 12, 1360), 500, "12 (0xC)", "1360 (0x550)",
         "Format: PAK2\nFiles in directory: 10\nTotal file size: 500 bytes\n"
         "Data section size: -872 bytes\n",
         0},
        // The difference is 32-bit arithmetic for files a 32-bit position can
        // describe, so the most negative length wraps.
        {"most_negative_length_wraps", Header("PACK", 0, INT32_MIN), 1284, "0 (0x0)",
         "-2147483648 (0x80000000)",
         "Format: Original PAK\nFiles in directory: -33554432\n"
         "Total file size: 1284 bytes\nData section size: -2147482376 bytes\n",
         0},
        // A header cut short: missing bytes read as zero, and the file is
        // rejected even though it starts like a valid archive.
        {"short_file", std::string("PAK2") + Le32(1012) + std::string("\x10\x01", 2), 10,
         "1012 (0x3F4)", "272 (0x110)", "ERROR: Invalid PAK header\n", 1},
        {"empty_file", "", 0, "0 (0x0)", "0 (0x0)", "ERROR: Invalid PAK header\n", 1},
        {"beyond_4_gib", Header("PAK2", 1012, 272), big, "1012 (0x3F4)", "272 (0x110)",
         "Format: PAK2\nFiles in directory: 2\nTotal file size: " + std::to_string(big) +
             " bytes\nData section size: " + std::to_string(big - 12 - 272) + " bytes\n",
         0},
        {"just_past_2_gib", Header("PACK", 0, 64), int64_t{1} << 31, "0 (0x0)", "64 (0x40)",
         "Format: Original PAK\nFiles in directory: 1\nTotal file size: 2147483648 bytes\n"
         "Data section size: 2147483572 bytes\n",
         0},
    };
    for (const ArchiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Case names double as file names, so they must be unique and valid in a path; the files
        // stay until TearDown.
        std::string path = MakeFile(std::string(c.name) + ".pak", c.bytes, c.size);
        RunResult r = RunTool({path});
        EXPECT_EQ(r.out, HeaderLines(path, c.offset_line, c.length_line) + c.rest);
        EXPECT_EQ(r.exit_code, c.exit_code);
    }
}

TEST_F(HdrpeekTest, CommandLine) {
    std::string pak = MakeFile("a.pak", Header("PAK2", 1012, 272), 1284);
    // Its identifier is one the tool rejects, so reading this file instead of the first would
    // change both the output and the exit code.
    std::string other = MakeFile("b.pak", Header("PAK1", 0, 0), 12);
    // The parent directory does not exist, so opening fails whatever rights the test runs with.
    std::string missing = dir_ + "/no such dir/x.pak";

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string out;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"no_argument", {}, "Usage: hdrpeek.exe <pakfile>\n", 1},
        {"unopenable", {missing}, "ERROR: Cannot open '" + missing + "'\n", 1},
        {"second_argument_ignored",
         {pak, other},
         HeaderLines(pak, "1012 (0x3F4)", "272 (0x110)") +
             "Format: PAK2\nFiles in directory: 2\nTotal file size: 1284 bytes\n"
             "Data section size: 1000 bytes\n",
         0},
        {"second_argument_unopenable",
         {pak, missing},
         HeaderLines(pak, "1012 (0x3F4)", "272 (0x110)") +
             "Format: PAK2\nFiles in directory: 2\nTotal file size: 1284 bytes\n"
             "Data section size: 1000 bytes\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = RunTool(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_code, c.exit_code);
    }
}

TEST_F(HdrpeekTest, PathIsPrintedAsTyped) {
    std::string path = MakeFile("a.pak", Header("PACK", 0, 0), 12);
    // A relative path with a redundant component stays exactly as typed.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The child inherits the directory just entered, which is how the relative path finds the
    // file.
    RunResult r = RunTool({"././/a.pak"});
    EXPECT_EQ(r.out, HeaderLines("././/a.pak", "0 (0x0)", "0 (0x0)") +
                         "Format: Original PAK\nFiles in directory: 0\n"
                         "Total file size: 12 bytes\nData section size: 0 bytes\n");
    EXPECT_EQ(r.exit_code, 0);
}
