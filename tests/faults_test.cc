// Whole batches against a service that fails a seeded tenth of the requests
// in varied ways: every item still gets exactly one line, the success lines
// are exactly what the service kept, and no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "tests/fake_service.h"
#include "tests/pattern.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;

enum class Fault { kNone, kReset, kHtmlError, kTruncated, kBadJson, kFailedEntry, kSlow };
constexpr Fault kFaults[] = {Fault::kReset,   Fault::kHtmlError,   Fault::kTruncated,
                             Fault::kBadJson, Fault::kFailedEntry, Fault::kSlow};

// A tenth of the N items, picked by a fixed seed, each with one of the
// faults in turn.
std::vector<Fault> seededFaults(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(20261215));
  std::vector<Fault> faults(n, Fault::kNone);
  for (std::size_t k = 0; k < n / 10; k++) faults[order[k]] = kFaults[k % std::size(kFaults)];
  return faults;
}

// The answer for one request of an item: the fault's, or SUCCESS.
Answer faulty(Fault fault, const std::string& name, Answer success) {
  switch (fault) {
    case Fault::kReset:
      return {.reset = true};
    case Fault::kHtmlError:
      return {.status = 500,
              .body = "<html><body><h1>500 Internal Server Error</h1></body></html>",
              .contentType = "text/html"};
    case Fault::kTruncated:
      success.cutShort = true;
      return success;
    case Fault::kBadJson:
      return {.body = R"({"code":0,"data":{"uploaded":["/files/)" + name};
    case Fault::kFailedEntry:
      return {.body = R"({"code":1,"message":"refused","data":{"failed":[{"name":)" +
                      jsonString(name) + R"(,"reason":"quota exceeded"}]}})"};
    case Fault::kSlow:
      success.delay = 30ms;
      return success;
    case Fault::kNone:
      break;
  }
  return success;
}

// What the service kept: the names it answered with success. Its handler
// threads add them; the test reads them after the run.
struct Kept {
  void add(const std::string& name) {
    std::lock_guard lock(mu_);
    names_.insert(name);
  }
  std::set<std::string> names() {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::set<std::string> names_;
};

// PREFIX and I in four digits.
std::string format4(const std::string& prefix, int i) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", i);
  return prefix + digits;
}

std::map<Fault, int> mix(const std::vector<Fault>& faults) {
  std::map<Fault, int> counts;
  for (Fault f : faults) counts[f]++;
  return counts;
}

// The failure lines of a batch by the fault that caused them, told apart by
// their start (the last one that matches counts); a line none of them
// explains counts under None.
std::map<Fault, int> failureMix(const std::vector<std::string>& failures) {
  const std::pair<Pattern, Fault> kStarts[] = {
      {Pattern("请求失败: "), Fault::kReset},
      {Pattern("请求失败: [A-Z][a-z]+ \".*\": HTTP 500 Internal Server Error$"), Fault::kHtmlError},
      {Pattern("读取响应失败: "), Fault::kTruncated},
      {Pattern("解析响应失败: \\{"), Fault::kBadJson},
      {Pattern("quota exceeded"), Fault::kFailedEntry},
  };
  std::map<Fault, int> counts;
  for (const auto& line : failures) {
    Fault fault = Fault::kNone;
    for (const auto& [start, f] : kStarts) {
      if (start.matchesStartOf(line)) fault = f;
    }
    counts[fault]++;
  }
  return counts;
}

// The faults that end an item as a failure, and how many of each.
std::map<Fault, int> failingMix(const std::vector<Fault>& faults) {
  std::map<Fault, int> counts = mix(faults);
  counts.erase(Fault::kNone);
  counts.erase(Fault::kSlow);
  return counts;
}

TEST(MidBatchConcurrency, UploadsGiveOneLineEachAndSuccessMeansStored) {
  // 1,800 local files and 200 URL items, fetched into temporary files first.
  constexpr int kFiles = 1800, kURLs = 200;
  const std::vector<Fault> faults = seededFaults(kFiles + kURLs);
  ASSERT_EQ(mix(faults)[Fault::kNone], 1800);

  FakeService fake({.keepBytes = 1024});
  TempDir dir, temp;
  std::vector<std::string> args{dir.path + "/files"};
  for (int i = 0; i < kFiles; i++) dir.write(format4("files/f", i) + ".bin", "content");
  for (int i = 0; i < kURLs; i++) args.push_back(fake.url(format4("/dl/u", i) + ".bin"));

  // The item a request is about: the f0123 or u0123 in its file name, which
  // a temporary file keeps too.
  const Pattern key("[fu][0-9]{4}");
  auto itemOf = [&](const std::string& name) {
    const auto found = key.search(name);
    if (!found) return std::size_t(-1);
    const std::string& m = (*found)[0];
    const std::size_t number = std::stoul(m.substr(1));
    return m[0] == 'f' ? number : kFiles + number;
  };
  Kept kept;
  fake.setResponder([&](const Received& r) {
    if (r.method == "GET") return Answer{.body = "downloaded content"};
    const std::string name = r.uploadName();
    const std::size_t item = itemOf(name);
    const Fault fault = item < faults.size() ? faults[item] : Fault::kNone;
    if (fault == Fault::kNone || fault == Fault::kSlow) kept.add(name);
    return faulty(fault, name, fake.defaultAnswer(r));
  });

  Process p =
      startProgram(args, {{"UPLOAD_IP", "http://" + fake.address()}, {"TMPDIR", temp.path}});
  ProcessResult r = waitProcess(p, std::chrono::minutes(5));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto lines = splitLines(r.out);
  EXPECT_EQ(lines.size(), faults.size());

  const std::string root = "http://" + fake.address() + "/files/";
  std::set<std::string> succeeded;
  std::vector<std::string> failures;
  for (const auto& line : lines) {
    if (!line.starts_with(root)) {
      failures.push_back(line);
    } else {
      EXPECT_TRUE(succeeded.insert(line.substr(root.size())).second) << line;
    }
  }
  EXPECT_EQ(succeeded, kept.names());
  EXPECT_EQ(failureMix(failures), failingMix(faults));
  EXPECT_EQ(succeeded.size(), 1800u + std::size_t(mix(faults)[Fault::kSlow]));
  EXPECT_EQ(temp.names(), std::vector<std::string>{});
}

TEST(MidBatchConcurrency, DeletesGiveOneLineEachAndSuccessMeansDeleted) {
  constexpr int kNames = 1000;
  const std::vector<Fault> faults = seededFaults(kNames);
  std::vector<std::string> args{"delete"};
  for (int i = 0; i < kNames; i++) args.push_back(format4("d", i) + ".txt");

  FakeService fake;
  Kept deleted;
  fake.setResponder([&](const Received& r) {
    const std::string name = r.query.substr(r.query.find('=') + 1);
    const Fault fault = faults[std::stoul(name.substr(1, 4))];
    if (fault == Fault::kNone || fault == Fault::kSlow) deleted.add(name);
    return faulty(fault, name, Answer{.body = R"({"code":0})"});
  });

  Process p = startProgram(args, {{"UPLOAD_IP", "http://" + fake.address()}});
  ProcessResult r = waitProcess(p, std::chrono::minutes(5));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto lines = splitLines(r.out);
  EXPECT_EQ(lines.size(), std::size_t(kNames));
  std::set<std::string> succeeded;
  std::vector<std::string> failures;
  for (const auto& line : lines) {
    if (std::find(args.begin() + 1, args.end(), line) == args.end()) {
      failures.push_back(line);
    } else {
      EXPECT_TRUE(succeeded.insert(line).second) << line;
    }
  }
  EXPECT_EQ(succeeded, deleted.names());
  EXPECT_EQ(failureMix(failures), failingMix(faults));
}

}  // namespace
}  // namespace ravlo::test
