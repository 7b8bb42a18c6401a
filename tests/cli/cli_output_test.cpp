// Where the quorvane tool writes: regular files replaced whole through a
// temporary file of a short name, links followed to the file they lead to,
// permissions kept and respected for root and for an ordinary user,
// devices and FIFOs written in place (devices in a private mount namespace,
// never the machine's own), the temporary file removed when a signal ends
// the run, a closed pipe and a file size limit, and the progress line that
// only a terminal sees.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace cli_test;

// The number is used directly as user and as group, without a lookup in the user database.
constexpr uid_t nobody = 65534;

std::string points_text(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(i);
        text.push_back(',');
        text += std::to_string(i % 7);
        text.push_back('\n');
    }
    return text;
}

// The test's own user, and an ordinary one too when the test runs as root.
std::vector<uid_t> users()
{
    // Here 0 means "leave the user as it is", which is root in this branch and the ordinary user
    // running the test in the other. hand_over, user_name and check_signals read it the same way.
    if (::geteuid() == 0) return {0, nobody};
    return {0};
}

std::string user_name(uid_t user) { return user == 0 ? "the test's own user" : "nobody"; }

// Gives the folder and everything in it to the user the tool runs as.
void hand_over(const fs::path& folder, uid_t user)
{
    // Nothing changes hands for 0, since the test's user already owns what it made.
    if (user == 0) return;
    // lchown changes a link itself and not what it leads to. With chown the dangling link and the
    // link to itself would fail, as neither leads to a file. A failed ASSERT leaves only this
    // function, so the caller still goes on.
    ASSERT_EQ(::lchown(folder.c_str(), user, user), 0);
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::lchown(e.path().c_str(), user, user), 0) << e.path();
    }
}

// Follows links and keeps the permission bits together with set-user, set-group and sticky. A file
// that can't be examined gives 0, which none of the modes expected below equals.
mode_t mode_of(const fs::path& p)
{
    struct stat info;
    return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void check_links_and_names(uid_t user)
{
    const scratch_folder folder;
    folder.write("a.csv", points_text(5));
    // The same query sent to standard output gives the bytes that each written file must hold.
    const std::string table = run_tool(folder.path(), {"distances", "a.csv"}).out;
    fs::create_directory(folder.path() / "real");
    folder.write("real/target.csv", "old\n");
    ::chmod((folder.path() / "real/target.csv").c_str(), 0640);
    fs::create_symlink("real/target.csv", folder.path() / "link.csv");
    fs::create_symlink("link.csv", folder.path() / "link_to_link.csv");
    fs::create_symlink("real/new.csv", folder.path() / "dangling.csv");
    fs::create_symlink("loop.csv", folder.path() / "loop.csv");
    // Must come after everything is created, or the later files and links would still belong to
    // the test's user.
    hand_over(folder.path(), user);
    run_options as_user;
    as_user.user = user;
    {
        SCOPED_TRACE("a link to itself");
        const run_result r =
            run_tool(folder.path(), {"distances", "a.csv", "-o", "loop.csv"}, as_user);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "loop.csv: Too many levels of symbolic links\n");
    }
    {
        SCOPED_TRACE("a link to a link to a file: the file is replaced, the links stay");
        const run_result r =
            run_tool(folder.path(), {"distances", "a.csv", "-o", "link_to_link.csv"}, as_user);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(folder.read("real/target.csv"), table);
        // The mode was set to 0640 beforehand, which the usual umask of 022 wouldn't give a new
        // file, so finding it again shows that it was carried over.
        EXPECT_EQ(mode_of(folder.path() / "real/target.csv"), 0640u);
        // The links must still hold their original text: had the output been renamed over a link's
        // own name, a regular file would stand there and read_symlink would throw.
        EXPECT_EQ(fs::read_symlink(folder.path() / "link_to_link.csv"), "link.csv");
        EXPECT_EQ(fs::read_symlink(folder.path() / "link.csv"), "real/target.csv");
    }
    {
        SCOPED_TRACE("a link to nothing yet: its target is created");
        const run_result r =
            run_tool(folder.path(), {"distances", "a.csv", "-o", "dangling.csv"}, as_user);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(folder.read("real/new.csv"), table);
        EXPECT_TRUE(fs::is_symlink(folder.path() / "dangling.csv"));
    }
    {
        SCOPED_TRACE("a name of 255 bytes, the most a name may have");
        // 251 letters and the 4 characters of .csv make 255. A temporary name built by adding to
        // the output's name would be too long here.
        const std::string name(251, 'n');
        const run_result r =
            run_tool(folder.path(), {"distances", "a.csv", "-o", name + ".csv"}, as_user);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(folder.read(name + ".csv"), table);
    }
    // Comparing the whole listing also catches a temporary file left behind, which a check of the
    // expected files alone would miss.
    EXPECT_EQ(folder.names(),
              (std::set<std::string>{"a.csv", "real", "link.csv", "link_to_link.csv",
                                     "dangling.csv", "loop.csv", std::string(251, 'n') + ".csv"}));
    // The folder of the links' targets is listed as well, because a leftover beside the real file
    // wouldn't show in the listing above.
    std::set<std::string> in_real;
    for (const auto& e : fs::directory_iterator(folder.path() / "real")) {
        in_real.insert(e.path().filename().string());
    }
    EXPECT_EQ(in_real, (std::set<std::string>{"target.csv", "new.csv"}));
}

TEST(CliOutput, LinksAreFollowedAndPermissionsKept)
{
    for (const uid_t user : users()) {
        SCOPED_TRACE(user_name(user));
        check_links_and_names(user);
    }
}

// A read-only file: root replaces it as the shell would write it, keeping
// its mode and owner; an ordinary user is refused and the file stays.
TEST(CliOutput, ReadOnlyFilesForRootAndForAnOrdinaryUser)
{
    const scratch_folder folder;
    ::chmod(folder.path().c_str(), 0777);  // a world-writable folder, as /tmp is
    folder.write("a.csv", points_text(5));
    ::chmod((folder.path() / "a.csv").c_str(), 0644);
    // Made before any user is switched; the file is given mode 0644 so that the ordinary user can
    // read it too.
    const std::string table = run_tool(folder.path(), {"distances", "a.csv"}).out;
    folder.write("ro.csv", "old\n");
    ::chmod((folder.path() / "ro.csv").c_str(), 0444);

    run_options as_nobody;
    const bool root = ::geteuid() == 0;
    // When the test isn't root, its own user is already the ordinary one and the options stay at
    // their defaults.
    if (root) as_nobody.user = nobody;
    {
        SCOPED_TRACE("an ordinary user");
        const run_result r =
            run_tool(folder.path(), {"distances", "a.csv", "-o", "ro.csv"}, as_nobody);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ro.csv: Permission denied\n");
        // Renaming needs write permission on the folder only, and this folder grants it to
        // everyone. The refusal therefore has to come from the mode of the file itself.
        EXPECT_EQ(folder.read("ro.csv"), "old\n");
        // Needs root, because the folder must belong to someone other than the user running the
        // tool.
        if (root) {
            // A file the user may write, in a folder the user may not.
            fs::create_directory(folder.path() / "closed");
            // The file is open to all but its folder isn't, so writing in place would be possible
            // while creating a temporary file beside it is not. The message has to name that
            // cause, and the old content has to survive.
            folder.write("closed/open.csv", "old\n");
            ::chmod((folder.path() / "closed/open.csv").c_str(), 0666);
            const run_result closed = run_tool(
                folder.path(), {"distances", "a.csv", "-o", "closed/open.csv"}, as_nobody);
            EXPECT_EQ(closed.status, 2);
            EXPECT_EQ(closed.err,
                      "closed/open.csv: cannot create a temporary file in its folder: Permission "
                      "denied; the output is written whole beside its name and then renamed, so "
                      "its folder must be writable: choose another folder, or - for standard "
                      "output\n");
            EXPECT_EQ(folder.read("closed/open.csv"), "old\n");
            // Removed so that the listing at the end of the test needs no entry for it.
            fs::remove_all(folder.path() / "closed");
        }
        // A new name in a writable folder must work for the same user, which shows that the
        // refusals above came from permissions and not from running as that user.
        const run_result fresh =
            run_tool(folder.path(), {"distances", "a.csv", "-o", "mine.csv"}, as_nobody);
        EXPECT_EQ(fresh.status, 0) << fresh.err;
        EXPECT_EQ(folder.read("mine.csv"), table);
    }
    // GTEST_SKIP returns from the test, so the listing at the end is checked for root only.
    if (!root) GTEST_SKIP() << "not root: the rest needs root";
    {
        SCOPED_TRACE("root replaces a read-only file of another user, keeping mode and owner");
        // The file goes to another user first. A replacement created by root would belong to root,
        // so only an explicit change of owner can satisfy the checks on st_uid and st_gid.
        ASSERT_EQ(::chown((folder.path() / "ro.csv").c_str(), nobody, nobody), 0);
        const run_result r = run_tool(folder.path(), {"distances", "a.csv", "-o", "ro.csv"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(folder.read("ro.csv"), table);
        EXPECT_EQ(mode_of(folder.path() / "ro.csv"), 0444u);
        struct stat info;
        ASSERT_EQ(::stat((folder.path() / "ro.csv").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, nobody);
        EXPECT_EQ(info.st_gid, nobody);
    }
    EXPECT_EQ(folder.names(), (std::set<std::string>{"a.csv", "ro.csv", "mine.csv"}));
}

TEST(CliOutput, FifosAreWrittenInPlace)
{
    const scratch_folder folder;
    folder.write("a.csv", points_text(5));
    const std::string table = run_tool(folder.path(), {"distances", "a.csv"}).out;
    const fs::path fifo = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO waits until the other end is opened too, so reader and tool must run at the
    // same time. The read then goes on until the tool closes its end.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        got = text.str();
    });
    const run_result r = run_tool(folder.path(), {"distances", "a.csv", "-o", "pipe"});
    // The join comes before `got` is read, since the reader thread writes it without a lock.
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, table);
    // A rename over the name would have left a regular file here and given the reader nothing.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(folder.names(), (std::set<std::string>{"a.csv", "pipe"}));
}

// Device nodes made on a tmpfs in a mount namespace of the test's own, so
// the machine's /dev is never written.
TEST(CliOutput, DevicesAreWrittenInPlace)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    const scratch_folder folder;
    fs::create_directory(folder.path() / "probe");
    // Tries the needed steps once in a throwaway namespace. The && chain gives 0 only if all of
    // them work, and making the mounts private first keeps the tmpfs from spreading to the
    // machine's own mount table.
    const std::string probe = "unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs probe " +
                              (folder.path() / "probe").string() + " && mknod " +
                              (folder.path() / "probe/null").string() + " c 1 3' 2>/dev/null";
    if (std::system(probe.c_str()) != 0) {
        GTEST_SKIP() << "no private mount namespace with device nodes here (unshare -m, mount)";
    }
    // The probe's tmpfs went away with its namespace, so the folder is empty again and can be
    // removed.
    fs::remove(folder.path() / "probe");
    folder.write("a.csv", points_text(5));
    fs::create_directory(folder.path() / "dev");
    // With set -e the script ends at the first command that fails. The run on dev/full is expected
    // to fail, so it stands in an `if`, which set -e ignores, and exit 3 reports the opposite
    // case. Each test -c checks that the node is still a character device. Both full.err and
    // dev.list are written outside dev, so they outlive the tmpfs and don't appear in the listing.
    const std::string script =
        "set -e\n"
        "cd '" + folder.path().string() + "'\n"
        "mount --make-rprivate /\n"
        "mount -t tmpfs scratch dev\n"
        "mknod dev/null c 1 3\n"
        "mknod dev/full c 1 7\n"
        "'" QUORVANE_CLI_PATH "' distances a.csv -o dev/null\n"
        "test -c dev/null\n"
        "if '" QUORVANE_CLI_PATH "' distances a.csv -o dev/full 2>full.err; then exit 3; fi\n"
        "test -c dev/full\n"
        "ls -A dev > dev.list\n";
    folder.write("script.sh", script);
    const int status =
        std::system(("unshare -m sh " + (folder.path() / "script.sh").string()).c_str());
    // Separates a shell that ended by itself from one killed by a signal, for which WEXITSTATUS
    // means nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(folder.read("full.err"), "dev/full: No space left on device\n");
    // ls -A also lists names that begin with a dot, so a leftover temporary file, whose name
    // starts with .qv, would show up.
    EXPECT_EQ(folder.read("dev.list"), "full\nnull\n");
    EXPECT_TRUE(fs::is_empty(folder.path() / "dev"));  // the tmpfs is gone with the namespace
}

// The tool is stopped as soon as its temporary file appears, then gets the
// signal: the temporary file goes, the old output stays, and the signal
// ends the process, whichever signal it is.
void check_signals(uid_t user)
{
    const scratch_folder folder;
    folder.write("a.csv", points_text(1500));  // a matrix of about 40 MB to write
    // Every kind: interactive, sent by other programs, timers and limits,
    // and the real-time ones; SIGQUIT and SIGXCPU would dump core.
    for (const int signal_number :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGVTALRM,
          SIGPROF, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(::strsignal(signal_number));
        // Each round starts from the old content and hands the folder over again, so an earlier
        // signal can't influence the next one.
        folder.write("out.csv", "old\n");
        hand_over(folder.path(), user);
        // The watch is in place before the fork, so the creation of the temporary file can't be
        // missed however fast the tool starts.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_CREATE), 0);
        const std::string dir = folder.path().string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Input and messages go to /dev/null, and the core limit of 0 keeps SIGQUIT and the
            // like from leaving a core file in the listing checked below. The child leaves by
            // _exit on failure, so it doesn't flush buffers or run exit handlers copied from the
            // test.
            const int null = ::open("/dev/null", O_RDWR);
            const rlimit no_core{0, 0};
            if (null < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(null, 0) < 0 ||
                ::dup2(null, 2) < 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0) {
                ::_exit(126);
            }
            // The order is fixed: after setuid the process no longer has the right to change its
            // groups, so groups and group id go first.
            if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 ||
                              ::setuid(user) != 0)) {
                ::_exit(126);
            }
            ::execl(QUORVANE_CLI_PATH, QUORVANE_CLI_PATH, "distances", "a.csv", "-o", "out.csv",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The buffer is read through inotify_event pointers below and must have the alignment of
        // that type.
        alignas(inotify_event) char events[4096];
        bool stopped = false;
        while (!stopped) {
            // Waits until something is created in the folder, and one call may return several
            // events.
            const ssize_t got = ::read(watch, events, sizeof events);
            ASSERT_GT(got, 0);
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                // An event without a name has len 0. Otherwise the name ends in a null and may be
                // padded with more, so it is read as a C string and not by its len.
                if (e->len > 0 && std::string_view(e->name).starts_with(".qv")) {
                    ::kill(pid, SIGSTOP);
                    stopped = true;
                }
                // Events vary in size: a header of 16 bytes with a name field of 16 puts the next
                // one 32 bytes further on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        ::close(watch);
        int status = 0;
        // WUNTRACED makes waitpid return for a stopped child as well as an ended one. Waiting here
        // makes sure that the tool stands still before the folder is listed.
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        // The tool may have finished before SIGSTOP reached it. This waitpid has then already
        // collected it, so the pid must not be signalled or waited for again.
        if (!WIFSTOPPED(status)) {
            ADD_FAILURE() << "the tool ended before it could be stopped";
            continue;
        }
        // Listed while the tool is stopped, so the temporary file must be among the names. The
        // signal sent next stays pending until SIGCONT lets the process run and receive it.
        const std::set<std::string> while_writing = folder.names();
        ::kill(pid, signal_number);
        ::kill(pid, SIGCONT);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The process must die by the signal itself and not exit with some code, so that a shell
        // or parent sees what ended it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        // The three are a.csv, out.csv and the temporary file.
        EXPECT_EQ(while_writing.size(), 3u);
        EXPECT_EQ(folder.read("out.csv"), "old\n");
        EXPECT_EQ(folder.names(), (std::set<std::string>{"a.csv", "out.csv"}));
    }
}

TEST(CliOutput, SignalsRemoveTheTemporaryFile)
{
    for (const uid_t user : users()) {
        SCOPED_TRACE(user_name(user));
        check_signals(user);
    }
}

// A reader that stops early (quorvane ... | head -1) ends the tool as it
// ends cat or grep: by SIGPIPE, without a word. A file size limit is an
// error that says so, with no temporary file left.
TEST(CliOutput, AClosedPipeEndsQuietlyAndASizeLimitIsAnError)
{
    const scratch_folder folder;
    // 300 points make 90000 cells of at least two bytes with their separators, so over 180000
    // bytes. That is more than a Linux pipe holds by default and well above the size limit used
    // below.
    folder.write("a.csv", points_text(300));
    run_options closed;
    closed.stdout_reader_gone = true;
    run_result r = run_tool(folder.path(), {"distances", "a.csv"}, closed);
    // Death by a signal is counted as 128 plus its number, as shells do and as run_on_terminal
    // does below; for SIGPIPE that is 141.
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");

    folder.write("out.csv", "old\n");
    run_options limited;
    limited.file_size_limit = 65536;
    r = run_tool(folder.path(), {"distances", "a.csv", "-o", "out.csv"}, limited);
    // Passing the limit raises SIGXFSZ, which by default kills the process. Status 2 with a
    // message shows that the tool turns it into an ordinary error.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "out.csv: File too large\n");
    EXPECT_EQ(folder.read("out.csv"), "old\n");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"a.csv", "out.csv"}));
}

// ---------------------------------------------------------------------------
// The progress line: the tool's standard error on a pseudo-terminal, its
// standard input and output pipes, one of which the test holds for a
// while (input half written, or output not read), so that the reading or
// the writing step is long whatever the machine.

enum class held { input, output };

struct terminal_run {
    // Stays at -1 when the set-up fails before the tool starts, a value that no exit status can
    // take.
    int status = -1;
    std::string err;  // what the terminal received
    std::string out;
};

terminal_run run_on_terminal(const fs::path& folder, const std::vector<std::string>& args,
                             const std::string& input, std::chrono::milliseconds pause,
                             held side = held::input)
{
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    int in_pipe[2], out_pipe[2];
    // The copies made by dup2 in the child stay open across exec, while the originals close.
    // Otherwise the tool would hold the writing end of its own standard input and never see its
    // end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
    std::vector<std::string> words{QUORVANE_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not change from here to the exec.
    // All of this is built before the fork, so the child has nothing to allocate.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string dir = folder.string();
    // The parent then closes its copies of the child's ends. If it kept out_pipe[1], the loop
    // reading the output would wait forever for an end that never comes.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0 || ::dup2(in_pipe[0], 0) < 0 ||
            ::dup2(out_pipe[1], 1) < 0 || ::dup2(slave, 2) < 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // Standard input is small enough for the pipe to take whole.
    const std::size_t half = input.size() / 2;
    bool ok = ::write(in_pipe[1], input.data(), half) == static_cast<ssize_t>(half);
    if (side == held::input) std::this_thread::sleep_for(pause);
    ok &= ::write(in_pipe[1], input.data() + half, input.size() - half) ==
          static_cast<ssize_t>(input.size() - half);
    EXPECT_TRUE(ok);
    ::close(in_pipe[1]);
    // Nothing is read meanwhile, so a tool with more output than the pipe holds is stuck in its
    // writing step for the whole pause.
    if (side == held::output) std::this_thread::sleep_for(pause);
    terminal_run r;
    char buffer[4096];
    // Standard output is drained first, as the tool can't finish while that pipe is full. The
    // little text for the terminal waits in its buffer until the next loop.
    for (;;) {
        const ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
        if (got > 0) r.out.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR) break;
    }
    ::close(out_pipe[0]);
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) r.err.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR) break;  // EIO once the tool has closed its side
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(CliOutput, AProgressLineOnlyForALongRunOnATerminal)
{
    const scratch_folder folder;
    const std::string input = points_text(50);
    folder.write("c.csv", input);
    // Made from the file, while the runs below read the same points from standard input, so the
    // source of the points must not change the result.
    const std::string want = run_tool(folder.path(), {"neighbours", "c.csv", "-k", "3"}).out;
    {
        SCOPED_TRACE("a long run");
        const terminal_run r = run_on_terminal(folder.path(), {"neighbours", "-", "-k", "3"}, input,
                                               std::chrono::milliseconds(1600));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
        // The line starts with a carriage return and ends with the sequence that erases to the end
        // of the line. Half of the 240 input bytes shows as 0.0 MB, and 0 or 1 s are both accepted
        // because the moment of the first display depends on timing.
        EXPECT_TRUE(r.err.starts_with("\rquorvane: reading standard input: 0.0 MB, 1 s\x1b[K") ||
                    r.err.starts_with("\rquorvane: reading standard input: 0.0 MB, 0 s\x1b[K"))
            << escaped_for_trace(r.err);
        // The last thing sent is an erased line, so nothing of the progress stays on the screen.
        EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << escaped_for_trace(r.err);
    }
    {
        SCOPED_TRACE("a long write: more than a block of output into a pipe not yet read");
        const std::string wide = points_text(300);
        folder.write("wide.csv", wide);
        const std::string matrix = run_tool(folder.path(), {"distances", "wide.csv"}).out;
        // Guards the premise of this block: a smaller matrix could fit into the buffers, and there
        // would be no long writing step to show.
        ASSERT_GT(matrix.size(), std::size_t{1} << 20);
        const terminal_run r = run_on_terminal(folder.path(), {"distances", "-"}, wide,
                                               std::chrono::milliseconds(1600), held::output);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, matrix);
        EXPECT_TRUE(r.err.starts_with("\rquorvane: writing: ")) << escaped_for_trace(r.err);
        EXPECT_NE(r.err.find(" of 300 rows ("), std::string::npos) << escaped_for_trace(r.err);
        EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << escaped_for_trace(r.err);
    }
    {
        SCOPED_TRACE("a long write of a wide table: the rows count up as they are written");
        folder.write("many.csv", points_text(40000));
        const terminal_run r = run_on_terminal(folder.path(), {"neighbours", "many.csv", "-k", "3"},
                                               "", std::chrono::milliseconds(1600), held::output);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, run_tool(folder.path(), {"neighbours", "many.csv", "-k", "3"}).out);
        const std::string step = "\rquorvane: writing: ";
        const std::size_t at = r.err.find(step);
        ASSERT_NE(at, std::string::npos) << escaped_for_trace(r.err);
        // The first writing line must already count some rows. Seven characters are compared, the
        // length of "0 rows ", so a count such as 10 rows doesn't match by accident.
        EXPECT_NE(r.err.compare(at + step.size(), 7, "0 rows "), 0) << escaped_for_trace(r.err);
        EXPECT_NE(r.err.find(" of 40000 rows ("), std::string::npos) << escaped_for_trace(r.err);
    }
    {
        SCOPED_TRACE("a quick run");
        const terminal_run r = run_on_terminal(folder.path(), {"neighbours", "-", "-k", "3"}, input,
                                               std::chrono::milliseconds(0));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
        // Without a pause the run is over before a progress line is due, so the terminal must
        // receive nothing at all, not even an erase sequence.
        EXPECT_EQ(r.err, "");
    }
    {
        SCOPED_TRACE("an error after a long step: the line is erased before the message");
        const terminal_run r = run_on_terminal(folder.path(), {"neighbours", "-", "-k", "3"},
                                               input + "1,x\n", std::chrono::milliseconds(1600));
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("\rquorvane: reading standard input"))
            << escaped_for_trace(r.err);
        // The terminal turns the newline of the message into a carriage return and a newline,
        // hence \r\n at the end.
        EXPECT_TRUE(r.err.ends_with("\r\x1b[Kstandard input: line 51, column 2: 'x' is not a number\r\n"))
            << escaped_for_trace(r.err);
    }
}

} // namespace
