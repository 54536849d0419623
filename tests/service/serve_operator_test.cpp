// What an operator gives the host and gets from it: token, log, options, files, and the
// moments in which a disk is full or nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "host/output.h"
#include "service/operation/access_log.h"
#include "service/operation/line_sink.h"
#include "service/operation/token_file.h"
#include "support/in_child.h"
#include "support/served_host.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;
using support::eventually;
using support::HttpAnswer;
using support::HttpConnection;
using support::inChild;
using support::Json;
using support::readWhole;
using support::ServedHost;
using support::writeWhole;

constexpr const char* livez = "/livez";

// The host's processes do not let others of their user look at their descriptors.
#define NEEDS_ROOT()    \
    if (geteuid() != 0) \
    GTEST_SKIP() << "only root can look at the host's descriptors"

// A test with a folder of its own.
class Operator : public testing::Test {
protected:
    std::string path(const std::string& name) const { return m_folder.path(name); }

    // A FIFO, and its reading end; that there is one lets others open it for writing.
    Descriptor makeFifo(const std::string& name) const
    {
        EXPECT_EQ(0, mkfifo(path(name).c_str(), 0600));
        Descriptor reader(open(path(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        return reader;
    }

    // Starts the host, which must refuse.
    static void expectRefusal(std::vector<std::string> options, const std::string& text)
    {
        options.insert(options.begin(), {"serve", "--listen", "127.0.0.1:0"});
        const auto [code, errors] = support::runHost(options);
        EXPECT_EQ(2, code) << text;
        EXPECT_NE(std::string::npos, errors.find(text)) << text << "\n" << errors;
    }

private:
    support::TemporaryFolder m_folder;
};

using OperatorLog = Operator;
using OperatorToken = Operator;
using OperatorOptions = Operator;
using OperatorPeer = Operator;

// ---- Lines.

// Lines of all lengths, so many at once, through a sink whose reader takes some now and then:
// each that the sink took comes out whole and in order, and none of the others.
void expectWholeLines(const Descriptor& writer, const Descriptor& reader, size_t atOnce)
{
    fcntl(reader.get(), F_SETFL, O_NONBLOCK);
    LineSink sink(writer.get());
    std::string expected;
    std::string got;
    size_t dropped = 0;
    for (size_t i = 0; i < 3000; i += atOnce) {
        std::string lines;
        std::vector<size_t> ends = {0};
        for (size_t k = i; k < i + atOnce; ++k) {
            lines += std::to_string(k) + std::string(k * 37 % (9001 / atOnce), 'x') + "\n";
            ends.push_back(lines.size());
        }
        const size_t taken = sink.write(lines);
        ASSERT_LE(taken, atOnce);
        expected += lines.substr(0, ends[taken]);
        dropped += atOnce - taken;
        std::array<char, 1000> some;
        const ssize_t count = read(reader.get(), some.data(), some.size());
        if (count > 0)
            got.append(some.data(), static_cast<size_t>(count));
    }
    EXPECT_GT(dropped, 100U);
    EXPECT_LT(dropped, 2999U);
    // What is begun is finished with the next one.
    std::array<char, 65536> rest;
    for (const char* last : {"last\n", "one\n"}) {
        for (ssize_t count; (count = read(reader.get(), rest.data(), rest.size())) > 0;)
            got.append(rest.data(), static_cast<size_t>(count));
        EXPECT_EQ(1U, sink.write(last));
        expected += last;
    }
    for (ssize_t count; (count = read(reader.get(), rest.data(), rest.size())) > 0;)
        got.append(rest.data(), static_cast<size_t>(count));
    EXPECT_TRUE(expected == got) << expected.size() << " " << got.size();
}

constexpr size_t numbersAtOnce[] = {1, 3, 10};

TEST(LineSink, KeepsLinesWholeInAPipeOfOthers)
{
    for (const size_t atOnce : numbersAtOnce) {
        int ends[2];
        ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
        expectWholeLines(Descriptor(ends[1]), Descriptor(ends[0]), atOnce);
    }
}

TEST(LineSink, KeepsLinesWholeInAPipeOfItsOwn)
{
    for (const size_t atOnce : numbersAtOnce) {
        int ends[2];
        ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        expectWholeLines(Descriptor(ends[1]), Descriptor(ends[0]), atOnce);
    }
}

TEST(LineSink, KeepsLinesWholeInASocket)
{
    for (const size_t atOnce : numbersAtOnce) {
        int ends[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
        expectWholeLines(Descriptor(ends[1]), Descriptor(ends[0]), atOnce);
    }
    EXPECT_EQ(0U, LineSink(-1).write("to nobody\n"));
}

// ---- The log.

// Everything that is there to read.
void drain(const Descriptor& reader, std::string& text)
{
    std::array<char, 65536> buffer;
    for (ssize_t count; (count = read(reader.get(), buffer.data(), buffer.size())) > 0;)
        text.append(buffer.data(), static_cast<size_t>(count));
}

// How many answers the lines of a log stand for, with the ones that were dropped.
size_t answersIn(const std::string& log, size_t* dropped = nullptr)
{
    size_t answers = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const Json entry = Json::parse(line, nullptr, false);
        EXPECT_TRUE(entry.is_object()) << line;
        if (!entry.is_object())
            continue;
        answers += entry.contains("status") ? 1U : entry.value("dropped", size_t{0});
        if (dropped != nullptr)
            *dropped += entry.value("dropped", size_t{0});
    }
    return answers;
}

// Asks until one is not answered; how many were.
size_t askOften(const ServedHost& host, size_t count)
{
    HttpConnection connection(host.port());
    size_t answers = 0;
    while (answers < count && connection.send(host.text("GET", livez)) &&
           connection.receive().status == 200)
        ++answers;
    return answers;
}

// A reader of the log stalls, comes back, and stalls once more.
void stallReader(ServedHost& host, const Descriptor& reader)
{
    constexpr size_t many = 3000;
    // What was before is read. An answer's line comes behind the answer.
    std::string log;
    const std::string last = host.get(livez).headers["x-request-id"];
    EXPECT_TRUE(eventually([&] {
        drain(reader, log);
        return log.find(last) != std::string::npos;
    }));
    log.clear();

    ASSERT_EQ(many, askOften(host, many));
    const double dropped = host.metric("corvane_access_log_dropped_total");
    EXPECT_GT(dropped, 1000);

    size_t told = 0;
    drain(reader, log);
    size_t answers = many + 1;
    EXPECT_TRUE(eventually([&] {
        host.get(livez);
        ++answers;
        drain(reader, log);
        return log.find("\"dropped\":") != std::string::npos;
    }));
    EXPECT_TRUE(eventually([&] {
        drain(reader, log);
        told = 0;
        return answersIn(log, &told) >= answers;
    }));
    EXPECT_EQ(answers, answersIn(log));
    EXPECT_GE(told, static_cast<size_t>(dropped));
    EXPECT_EQ(told, static_cast<size_t>(host.metric("corvane_access_log_dropped_total")));

    EXPECT_EQ(many, askOften(host, many));
    EXPECT_EQ(0, host.stop());
}

TEST_F(OperatorLog, AReaderOfTheFileThatStallsStopsNothing)
{
    NEEDS_WORKERS();
    const Descriptor reader = makeFifo("log");
    ServedHost host({"--access-log", path("log"), "--rate", "0"});
    host.workers();
    stallReader(host, reader);
}

TEST_F(OperatorLog, AReaderOfStandardErrorThatStallsStopsNothing)
{
    NEEDS_WORKERS();
    const Descriptor reader = makeFifo("err");
    ServedHost host({"--access-log", "", "--rate", "0"}, {}, {}, path("err"));
    host.workers();
    stallReader(host, reader);
}

// What an engine prints keeps no worker waiting.
TEST_F(OperatorLog, WorkersDoNotWaitForAReaderOfStandardError)
{
    NEEDS_WORKERS();
    NEEDS_ROOT();
    const Descriptor reader = makeFifo("err");
    const ServedHost host({}, {}, {}, path("err"));
    std::vector<pid_t> processes = host.workers();
    processes.push_back(host.peer());
    for (const pid_t pid : processes)
        for (const char* stream : {"1", "2"}) {
            unsigned flags = 0;
            const std::string info =
                readWhole("/proc/" + std::to_string(pid) + "/fdinfo/" + stream);
            ASSERT_EQ(1, sscanf(info.c_str(), "pos: %*d flags: %o", &flags)) << info;
            EXPECT_NE(0U, flags & O_NONBLOCK) << stream;
        }
}

TEST_F(OperatorLog, AReaderThatGoesAwayStopsNothing)
{
    NEEDS_WORKERS();
    Descriptor reader = makeFifo("log");
    ServedHost host({"--access-log", path("log")});
    host.workers();
    reader.reset();
    EXPECT_EQ(10U, askOften(host, 10));
    EXPECT_GE(host.metric("corvane_access_log_dropped_total"), 10);
    reader = Descriptor(open(path("log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::string log;
    EXPECT_TRUE(eventually([&] {
        host.get(livez);
        drain(reader, log);
        return log.find("\"dropped\":") != std::string::npos;
    }));
    EXPECT_EQ(0, host.stop());
}

TEST_F(OperatorLog, AFullDeviceIsCounted)
{
    NEEDS_WORKERS();
    ServedHost host({"--access-log", "/dev/full"});
    host.workers();
    const double before = host.metric("corvane_access_log_dropped_total");
    EXPECT_GE(before, 1);
    EXPECT_EQ(100U, askOften(host, 100));
    EXPECT_TRUE(eventually(
        [&] { return host.metric("corvane_access_log_dropped_total") >= before + 101; }));
    EXPECT_EQ(0, host.stop());
}

// Files end at so many bytes, as on a full disk.
void limitFiles(rlim_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(OperatorLog, LinesStayWholeAfterTheDiskWasFull)
{
    for (const rlim_t room : {0, 1, 30, 155, 156, 157, 158, 200}) {
        const std::string file = path("log" + std::to_string(room));
        EXPECT_EQ(0, inChild([&] {
                      AccessLog log(file);
                      const auto write = [&](unsigned number) {
                          AccessEntry entry;
                          entry.status = number;
                          log.write(entry);
                          log.flush();
                      };
                      write(1);
                      limitFiles(fs::file_size(file) + room);
                      for (int i = 0; i < 3; ++i)
                          write(2);
                      limitFiles(RLIM_INFINITY);
                      write(3);
                      write(4);
                  }));
        const std::string log = readWhole(file);
        EXPECT_EQ(6U, answersIn(log)) << room << "\n" << log;
        EXPECT_NE(std::string::npos, log.find("\"status\":4,")) << log;
        EXPECT_EQ('\n', log.back());
    }
}

// As many as the room takes whole, and the one that is begun.
TEST_F(OperatorLog, LinesThatAreWrittenAtOnceAreCutAndCountedOneByOne)
{
    {
        AccessLog log(path("line"));
        log.write({});
    }
    const rlim_t line = fs::file_size(path("line"));
    for (const rlim_t room :
         {rlim_t{0}, rlim_t{1}, line - 1, line, line + 1, 3 * line, rlim_t{400}, rlim_t{10000}}) {
        const std::string file = path("log" + std::to_string(room));
        EXPECT_EQ(0, inChild([&] {
                      AccessLog log(file);
                      limitFiles(room);
                      for (int i = 0; i < 100; ++i)
                          log.write({});
                      log.flush();
                      EXPECT_EQ(room, fs::file_size(file));
                      limitFiles(RLIM_INFINITY);
                      log.write({});
                      log.flush();
                      EXPECT_EQ(100 - (room + line - 1) / line, log.dropped());
                  }));
        const std::string log = readWhole(file);
        EXPECT_EQ(101U, answersIn(log)) << room << "\n" << log;
        EXPECT_EQ('\n', log.back());
    }
}

TEST_F(OperatorLog, WhatIsCollectedIsWrittenAtTheEndAndBeforeANewFile)
{
    AccessEntry entry;
    entry.id = "0123456789abcdef";
    entry.address = "::1";
    entry.method = "POST";
    entry.route = "/a\"b";
    entry.status = 200;
    entry.received = 1;
    entry.sent = 2;
    entry.microseconds = 12034;
    entry.request = "name";
    entry.error = "busy";
    entry.requests = 4;
    entry.failed = 3;
    {
        AccessLog log(path("log"));
        log.write(entry);
        fs::rename(path("log"), path("old"));
        log.reopen();
        log.write(entry);
        log.write({});
        EXPECT_EQ(0U, fs::file_size(path("log")));
    }
    const std::string line = readWhole(path("old"));
    EXPECT_EQ(
        "\"id\":\"0123456789abcdef\",\"address\":\"::1\",\"method\":\"POST\","
        "\"route\":\"/a\\\"b\",\"status\":200,\"received\":1,\"sent\":2,"
        "\"milliseconds\":12.034,\"whole\":true,\"request\":\"name\",\"error\":\"busy\","
        "\"requests\":4,\"failed\":3}\n",
        line.substr(line.find("\"id\"")));
    EXPECT_EQ(2U, answersIn(readWhole(path("log"))));
}

TEST_F(OperatorLog, TimesAreOfTheirForm)
{
    // By the same clock: time() may be some milliseconds late.
    using std::chrono::system_clock;
    const time_t before = system_clock::to_time_t(system_clock::now());
    {
        AccessLog log(path("log"));
        log.write({});
    }
    const std::string line = readWhole(path("log"));
    tm parts = {};
    int milliseconds = -1;
    int size = 0;
    ASSERT_EQ(7, sscanf(line.c_str(), "{\"time\":\"%4d-%2d-%2dT%2d:%2d:%2d.%3dZ\",%n",
                        &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                        &parts.tm_min, &parts.tm_sec, &milliseconds, &size))
        << line;
    EXPECT_EQ(35, size);
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const time_t written = timegm(&parts);
    EXPECT_LE(before, written);
    EXPECT_GE(system_clock::to_time_t(system_clock::now()), written);
}

TEST_F(OperatorLog, ManyLinesAreNotCollectedForLong)
{
    AccessLog log(path("log"));
    for (int i = 0; i < 1000; ++i)
        log.write({});
    EXPECT_GT(fs::file_size(path("log")), size_t{60} << 10);
}

TEST_F(OperatorLog, ANewFileBeginsWithAWholeLine)
{
    EXPECT_EQ(0, inChild([&] {
                  AccessLog log(path("log"));
                  limitFiles(5);
                  log.write({});
                  log.write({});
                  log.flush();
                  fs::rename(path("log"), path("old"));
                  limitFiles(RLIM_INFINITY);
                  log.reopen();
                  log.write({});
                  log.flush();
                  EXPECT_EQ(1U, log.dropped());
              }));
    EXPECT_EQ("{\"tim", readWhole(path("old")));
    const std::string log = readWhole(path("log"));
    EXPECT_EQ(2U, answersIn(log)) << log;
    EXPECT_EQ("{\"time\":", log.substr(0, 8)) << log;
}

TEST_F(OperatorLog, WhatCannotTakeItIsRefused)
{
    fs::create_directory(path("folder"));
    mkfifo(path("fifo").c_str(), 0600);
    const auto expect = [&](const std::string& file, const std::string& text) {
        expectRefusal({"--no-auth", "--access-log", file}, file + ": " + text);
    };
    expect(path("folder"), "Is a directory");
    expect(path("missing/log"), "No such file or directory");
    // It is not waited for.
    expect(path("fifo"), "it is a socket, or a pipe that nobody reads");
}

TEST_F(OperatorLog, TheOldOneIsKeptIfThereIsNoNewOne)
{
    NEEDS_WORKERS();
    fs::create_directory(path("logs"));
    ServedHost host({"--access-log", path("logs/log")});
    const Descriptor old(open(path("logs/log").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(old);
    fs::remove_all(path("logs"));
    host.signal(SIGHUP);
    EXPECT_TRUE(eventually([&] {
        return host.errors().find("cannot write " + path("logs/log")) != std::string::npos;
    })) << host.errors();
    const HttpAnswer answer = host.get(livez);
    EXPECT_EQ(200, answer.status);
    std::string log;
    EXPECT_TRUE(eventually([&] {
        drain(old, log);
        return log.find(answer.headers.at("x-request-id")) != std::string::npos;
    }));

    // A pipe that nobody reads is not waited for either.
    fs::create_directory(path("logs"));
    mkfifo(path("logs/log").c_str(), 0600);
    host.signal(SIGHUP);
    EXPECT_TRUE(eventually(
        [&] { return host.errors().find("a pipe that nobody reads") != std::string::npos; }));
    EXPECT_EQ(200, host.get(livez).status);
    EXPECT_EQ(0, host.stop());
}

// Numbers that are free would be taken by the host's own descriptors, and written to.
TEST_F(OperatorLog, ClosedStandardStreamsAreNobodyElses)
{
    NEEDS_WORKERS();
    NEEDS_ROOT();
    const int pid = fork();
    if (pid == 0) {
        for (const int stream : {0, 1, 2})
            close(stream);
        execl(CORVANE_HOST_PROGRAM, "corvane-host", "--plugin", CORVANE_PLUGIN_LIBRARY, "--params",
              CORVANE_PARAMS_LIBRARY, "--engine", CORVANE_ENGINE_LIBRARY, "serve", "--listen",
              "127.0.0.1:0", "--workers", "1", "--no-auth", nullptr);
        _exit(9);
    }
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    // Once it listens, its worker is there too.
    EXPECT_TRUE(eventually([&] { return !support::childrenOf(pid).empty(); }));
    for (const char* stream : {"0", "1", "2"}) {
        std::error_code failed;
        EXPECT_EQ("/dev/null", fs::read_symlink(folder / stream, failed).string()) << stream;
    }
    kill(pid, SIGTERM);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(0, status);
}

// ---- The token.

// What the host prints as it starts, with `stream` as its standard output and `reader` as the
// other end of it.
std::string greeting(const std::string& token, const Descriptor& reader, Descriptor stream)
{
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(stream.get(), STDOUT_FILENO);
        execl(CORVANE_HOST_PROGRAM, "corvane-host", "serve", "--listen", "127.0.0.1:0", "--workers",
              "1", "--no-peer", "--access-log", "/dev/null", "--token-file", token.c_str(),
              nullptr);
        _exit(9);
    }
    stream.reset();
    std::string text;
    std::array<char, 4096> buffer;
    pollfd waiting = {reader.get(), POLLIN, 0};
    while (std::count(text.begin(), text.end(), '\n') < 2 && poll(&waiting, 1, 60000) == 1) {
        const ssize_t count = read(reader.get(), buffer.data(), buffer.size());
        if (count <= 0)
            break;
        text.append(buffer.data(), static_cast<size_t>(count));
    }
    kill(pid, SIGTERM);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(0, status);
    return text;
}

std::string tokenIn(const std::string& file)
{
    const std::string text = readWhole(file);
    return text.substr(0, text.find('\n'));
}

TEST_F(OperatorToken, IsShownOnATerminal)
{
    NEEDS_WORKERS();
    // The first start makes it, the second one finds it.
    for (int start = 0; start < 2; ++start) {
        const Descriptor reader(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_EQ(0, grantpt(reader.get()));
        ASSERT_EQ(0, unlockpt(reader.get()));
        Descriptor terminal(open(ptsname(reader.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(terminal);
        const std::string text = greeting(path("token"), reader, std::move(terminal));
        EXPECT_GE(tokenIn(path("token")).size(), 43U);
        EXPECT_NE(std::string::npos, text.find("/#token=" + tokenIn(path("token")) + "\r\n"))
            << text;
    }
}

TEST_F(OperatorToken, IsShownNowhereElse)
{
    NEEDS_WORKERS();
    for (int start = 0; start < 2; ++start) {
        int ends[2];
        ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
        const Descriptor reader(ends[0]);
        const std::string text = greeting(path("token"), reader, Descriptor(ends[1]));
        EXPECT_GE(tokenIn(path("token")).size(), 43U);
        EXPECT_EQ(std::string::npos, text.find(tokenIn(path("token")))) << text;
        EXPECT_EQ(std::string::npos, text.find("#token")) << text;
        EXPECT_NE(std::string::npos, text.find("cat '" + path("token") + "'")) << text;
        EXPECT_NE(std::string::npos, text.find("console: http://127.0.0.1:")) << text;
    }
}

// Its reader has stalled before the host starts.
TEST_F(OperatorToken, AGreetingThatNobodyReadsStopsNothing)
{
    NEEDS_WORKERS();
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    const Descriptor reader(ends[0]);
    const Descriptor writer(ends[1]);
    fcntl(writer.get(), F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    while (write(writer.get(), page.data(), page.size()) > 0) {
    }
    fcntl(writer.get(), F_SETFL, 0);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(writer.get(), STDOUT_FILENO);
        dup2(writer.get(), STDERR_FILENO);
        execl(CORVANE_HOST_PROGRAM, "corvane-host", "serve", "--listen", "127.0.0.1:0", "--workers",
              "1", "--token-file", path("token").c_str(), nullptr);
        _exit(9);
    }
    EXPECT_TRUE(eventually([&] { return !support::childrenOf(pid).empty(); }));
    // The flag is the host's alone.
    EXPECT_EQ(0, fcntl(writer.get(), F_GETFL) & O_NONBLOCK);
    kill(pid, SIGTERM);
    int status = -1;
    bool isOver = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    EXPECT_TRUE(isOver);
    if (!isOver) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_EQ(0, status);
}

// What is said of a token file that is not taken.
std::string errorOf(const std::string& file)
{
    try {
        readOrMakeToken(file);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST_F(OperatorToken, AllWhoStartAtOnceHaveTheSame)
{
    for (int round = 0; round < 8; ++round) {
        const std::string file = path("folder" + std::to_string(round) + "/token");
        std::vector<std::string> tokens(160);
        std::vector<std::thread> threads;
        threads.reserve(tokens.size());
        for (std::string& token : tokens)
            threads.emplace_back([&] {
                try {
                    token = readOrMakeToken(file);
                } catch (const UsageError& e) {
                    token = e.what();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (const std::string& token : tokens)
            ASSERT_EQ(tokenIn(file), token);
        // Nothing else is left in its folder, which is the owner's alone.
        const fs::path folder = fs::path(file).parent_path();
        EXPECT_EQ(1, std::distance(fs::directory_iterator(folder), {}));
        EXPECT_EQ(0700U, static_cast<unsigned>(fs::status(folder).permissions()));
    }
}

TEST_F(OperatorToken, AFullDiskLeavesNoFile)
{
    for (const rlim_t room : {0, 1, 43}) {
        EXPECT_EQ(0, inChild([&] {
                      limitFiles(room);
                      EXPECT_EQ("cannot make the token file " + path("token") + ": " +
                                    (room == 0 ? "File too large" : "No space left on device"),
                                errorOf(path("token")));
                      limitFiles(RLIM_INFINITY);
                  }));
        EXPECT_TRUE(fs::is_empty(fs::path(path("token")).parent_path()));
    }
    EXPECT_EQ("", errorOf(path("token")));
}

TEST_F(OperatorToken, AFolderThatTakesNoFileIsTold)
{
    writeWhole(path("file"), "");
    EXPECT_EQ("cannot read the token file " + path("file/token") + ": Not a directory",
              errorOf(path("file/token")));
    EXPECT_EQ("cannot make the token file /proc/token: No such file or directory",
              errorOf("/proc/token"));
}

TEST_F(OperatorToken, AFileWithoutAFolderIsInTheCurrentOne)
{
    EXPECT_EQ(0, inChild([&] {
                  fs::current_path(fs::path(path("token")).parent_path());
                  EXPECT_EQ("", errorOf("token"));
              }));
    EXPECT_GE(tokenIn(path("token")).size(), 43U);
    EXPECT_EQ("", errorOf(path("new/folders/token")));
}

TEST_F(OperatorToken, AnEmptyFileIsNotAToken)
{
    for (const char* text : {"", "\n", "\r\n\n"}) {
        writeWhole(path("token"), text);
        fs::permissions(path("token"), fs::perms(0600));
        EXPECT_EQ("the token file " + path("token") +
                      " is empty; remove it, and the next start makes a new one",
                  errorOf(path("token")));
        EXPECT_EQ(text, readWhole(path("token")));
    }
    fs::remove(path("token"));
    EXPECT_EQ("", errorOf(path("token")));
}

TEST_F(OperatorToken, OnlyAFileOfTheOwnerIsTaken)
{
    const std::string file = path("token");
    const auto expect = [&](const std::string& text) {
        EXPECT_NE(std::string::npos, errorOf(file).find(text)) << errorOf(file);
        fs::remove_all(file);
    };
    fs::create_directory(file);
    fs::permissions(file, fs::perms(0700));
    expect("is not a file");
    // It is not waited for who writes.
    mkfifo(file.c_str(), 0600);
    expect("is not a file");
    for (const std::string& text : {"short"s, std::string(31, 'x'), std::string(513, 'x'),
                                    std::string(31, 'x') + " ", std::string(40, 'x') + "\0"s}) {
        writeWhole(file, text);
        fs::permissions(file, fs::perms(0600));
        expect("must hold one token of 32 to 512");
    }
    writeWhole(file, std::string(43, 'x'));
    fs::permissions(file, fs::perms(0600));
    EXPECT_EQ("", errorOf(file));
}

TEST_F(OperatorToken, AFileOfSomebodyElseIsNotTaken)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file away";
    writeWhole(path("token"), std::string(43, 'x'));
    fs::permissions(path("token"), fs::perms(0600));
    ASSERT_EQ(0, chown(path("token").c_str(), 65534, 65534));
    EXPECT_NE(std::string::npos, errorOf(path("token")).find("belongs to another user"));
}

// ---- Options.

TEST_F(OperatorOptions, NumbersHaveBounds)
{
    struct Row {
        const char* option;
        const char* low;
        const char* high;
        std::vector<const char*> below;
        std::vector<const char*> above;
    };
    const std::vector<Row> rows = {
        {"--workers", "1", "256", {"0"}, {"257"}},
        {"--body-bytes", "1", "268435456", {"0"}, {"268435457"}},
        {"--parameter-bytes", "0", "268435456", {}, {"268435457"}},
        {"--sessions", "0", "1000000", {}, {"1000001"}},
        {"--queue", "0", "1000000", {}, {"1000001"}},
        {"--connections", "1", "1000000", {"0"}, {"1000001"}},
        {"--connections-per-address", "1", "1000000", {"0"}, {"1000001"}},
        {"--rate", "0", "1000000", {}, {"1000000.5", "1e300"}},
        {"--burst", "1", "1000000", {"0", "0.5"}, {"1000001", "1e300"}},
        {"--request-seconds", "0.01", "86400", {"0", "0.001", "1e-300"}, {"86401", "1e10"}},
        {"--read-seconds", "0.01", "86400", {"0", "0.001", "1e-300"}, {"86401", "1e10"}},
        {"--session-seconds", "0.01", "86400", {"0", "0.001", "1e-300"}, {"86401", "1e10"}},
        {"--lame-duck-seconds", "0", "3600", {}, {"3601", "1e10"}},
        {"--drain-seconds", "0", "3600", {}, {"3601", "1e10"}},
        {"--roll-seconds", "0", "3600", {}, {"3601", "1e10"}},
    };
    for (const Row& row : rows) {
        const bool isCount = std::string(row.low).find('.') == std::string::npos &&
                             std::string(row.option).find("seconds") == std::string::npos &&
                             row.option != "--rate"s && row.option != "--burst"s;
        const bool isPlain = row.option == "--workers"s ||
                             std::string(row.option).find("seconds") != std::string::npos;
        const bool isSize = std::string(row.option).find("bytes") != std::string::npos;
        const std::string text = row.option + ": takes a "s + (isCount ? "whole " : "") +
                                 "number from " + row.low + " to " + row.high +
                                 (isPlain  ? ""
                                  : isSize ? ", also with K, M or G as in 16M (powers of 1024)"
                                           : ", also with K, M or G as in 10K (powers of 1000)");
        std::vector<const char*> bad = {"-1", "nan", "18446744073709551615"};
        // What numbers look like is the same for all.
        if (row.option == "--queue"s || row.option == "--read-seconds"s)
            bad.insert(bad.end(), {"-0.1", "", " ", "x", "1x", "inf", "-inf", "1e400", "0x10",
                                   "18446744073709551616", "1,5", "+1", " 1"});
        if (isCount)
            bad.insert(bad.end(), {"1.5", "1e1"});
        bad.insert(bad.end(), row.below.begin(), row.below.end());
        bad.insert(bad.end(), row.above.begin(), row.above.end());
        for (const char* value : bad) {
            const auto [code, errors] =
                support::runHost({"serve", row.option + "="s + value, "--listen", "nowhere"});
            EXPECT_EQ(2, code) << row.option << " " << value;
            EXPECT_EQ(0U, errors.find("corvane-host: " + text + "\n")) << value << "\n" << errors;
        }
        // The bounds themselves come as far as the address.
        for (const char* value : {row.low, row.high}) {
            const auto [code, errors] =
                support::runHost({"serve", row.option + "="s + value, "--listen", "nowhere"});
            EXPECT_EQ(2, code);
            EXPECT_NE(std::string::npos, errors.find("HOST:PORT")) << value << "\n" << errors;
        }
    }
}

TEST_F(OperatorOptions, TheLargestNumbersServe)
{
    NEEDS_WORKERS();
    ServedHost host({"--body-bytes",
                     "268435456",
                     "--queue",
                     "1000000",
                     "--sessions",
                     "1000000",
                     "--connections",
                     "1000000",
                     "--connections-per-address",
                     "1000000",
                     "--rate",
                     "1000000",
                     "--burst",
                     "1000000",
                     "--request-seconds",
                     "86400",
                     "--read-seconds",
                     "86400",
                     "--session-seconds",
                     "86400",
                     "--drain-seconds",
                     "3600",
                     "--roll-seconds",
                     "3600"});
    host.workers();
    EXPECT_EQ(10U, askOften(host, 10));
    EXPECT_EQ("0", host.request("QZaVen_GetVersion").result("errorCode"));
    EXPECT_EQ(0, host.stop());
}

TEST_F(OperatorOptions, FilesAreLookedAtFirst)
{
    writeWhole(path("file"), "no PEM");
    writeWhole(path("cert"), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    writeWhole(path("key"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const auto folder = [&](const std::string& name, const std::string& text) {
        expectRefusal({"--no-auth", "--ca-folder", name}, text);
    };
    folder(path("nothing"), "cannot open the folder " + path("nothing") + ": No such file");
    folder(path("file"), "cannot open the folder " + path("file") + ": Not a directory");
    folder("", "--ca-folder: takes a name");

    const auto tls = [&](const std::string& cert, const std::string& key, const std::string& text) {
        expectRefusal({"--no-auth", "--tls-cert", cert, "--tls-key", key}, text);
    };
    tls(path("nothing"), path("key"), "cannot read " + path("nothing") + ": No such file");
    tls(path("cert"), path("nothing"), "cannot read " + path("nothing") + ": No such file");
    tls(path(""), path("key"), "is not a file");
    tls(path("file"), path("key"), path("file") + " holds no certificate in PEM");
    tls(path("key"), path("cert"), path("key") + " holds no certificate in PEM");
    tls(path("cert"), path("file"), path("file") + " holds no private key in PEM");
    tls(path("cert"), path("cert"), path("cert") + " holds no private key in PEM");
    if (!support::emulated)  // its workers have begun to start
        tls(path("cert"), path("key"), "cannot start the HTTPS server");
    tls("", "", "--tls-cert: takes a name");
    expectRefusal({"--token-file", ""}, "--token-file: takes a name");
}

TEST_F(OperatorOptions, AFolderThatCannotBeReadIsRefused)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root can read every folder";
    fs::create_directory(path("folder"));
    fs::permissions(path("folder"), fs::perms(0));
    expectRefusal({"--no-auth", "--ca-folder", path("folder")}, "Permission denied");
    fs::permissions(path("folder"), fs::perms(0700));
}

TEST_F(OperatorOptions, HostsAndOriginsAreWrittenAsClientsWriteThem)
{
    for (const char* name :
         {"", "https://example.com", "example.com/", "a b", "*", "a:b", ":80", "user@example.com"})
        expectRefusal({"--no-auth", "--allow-host", name, "--access-log", "/nonexistent/log"},
                      "--allow-host takes a host's name, with a port or without");
    for (const char* origin : {"", "null", "*", "example.com", "https://example.com/",
                               "https://example.com/path", "https://", "ftp://example.com",
                               "https://a b", "https://user@example.com", "https://example.com?x"})
        expectRefusal({"--no-auth", "--allow-origin", origin, "--access-log", "/nonexistent/log"},
                      "--allow-origin takes an origin");
    expectRefusal({"--no-auth", "--allow-host", "Example.com", "--allow-host", "[::1]:80",
                   "--allow-origin", "https://example.com", "--allow-origin", "http://[::1]:8080",
                   "--access-log", "/nonexistent/log"},
                  "cannot write /nonexistent/log");
}

TEST_F(OperatorOptions, APortThatIsTakenIsTold)
{
    NEEDS_WORKERS();
    const Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* const whole = reinterpret_cast<sockaddr*>(&address);
    ASSERT_EQ(0, bind(socket.get(), whole, size));
    ASSERT_EQ(0, listen(socket.get(), 1));
    ASSERT_EQ(0, getsockname(socket.get(), whole, &size));
    const std::string place = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const auto [code, errors] = support::runHost({"serve", "--no-auth", "--listen", place});
    EXPECT_EQ(2, code);
    // A worker may have been quicker.
    EXPECT_NE(std::string::npos,
              errors.find("corvane-host: cannot listen on " + place + ": Address already"))
        << errors;
}

// ---- Memory.

// Whether a process that is not privileged for it can look into another one of its user.
bool isReadable(pid_t pid)
{
    const int status = inChild([&] {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct sets[2] = {};
        syscall(SYS_capget, &header, sets);
        sets[0].effective &= ~(1U << CAP_SYS_PTRACE);
        syscall(SYS_capset, &header, sets);
        // A call that takes the right to read the other one, as opening its memory does.
        void* head = nullptr;
        size_t size = 0;
        _exit(syscall(SYS_get_robust_list, pid, &head, &size) == 0 ? 42 : 43);
    });
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status) == 42;
}

TEST_F(OperatorPeer, NoProcessCanBeLookedInto)
{
    NEEDS_WORKERS();
    const ServedHost host;
    std::vector<pid_t> processes = host.workers();
    processes.insert(processes.end(), {host.pid(), host.peer()});
    // The check itself: this process can.
    EXPECT_TRUE(isReadable(getpid()));
    for (const pid_t pid : processes) {
        EXPECT_TRUE(eventually([&] { return !isReadable(pid); })) << pid;
        EXPECT_NE(std::string::npos, readWhole("/proc/" + std::to_string(pid) + "/limits")
                                         .find("Max core file size        0                    0"))
            << pid;
    }
}

}  // namespace
