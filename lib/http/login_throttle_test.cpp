// The login throttle on a clock the test moves, and the basic-auth step's 429.
#include "lib/http/login_throttle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/basic_auth.hpp"
#include "lib/http/testing.hpp"

namespace http {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;
using testing::FakeExchange;

// A throttle of 3 failures per 2 minutes over a clock that moves only when told.
struct Throttled {
  explicit Throttled(std::size_t capacity = 16)
      : throttle({.maxFailures = 3,
                  .window = 120s,
                  .capacity = capacity,
                  .now = [this] { return now; },
                  .logLine = [this](std::string_view line) { lines.emplace_back(line); }}) {}
  Clock::time_point now{};
  std::vector<std::string> lines;
  LoginThrottle throttle;
};

TEST(LoginThrottle, LocksAnAddressForTheRestOfItsWindow) {
  Throttled t;
  t.throttle.Failed("192.0.2.1");
  t.now += 10s;
  t.throttle.Failed("192.0.2.1");
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.1"), 0s);
  t.now += 5s;
  t.throttle.Failed("192.0.2.1");
  // The window opened at the first failure: 105 s of it are left.
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.1"), 105s);
  t.now += 104500ms;
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.1"), 1s);  // rounded up
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.2"), 0s);  // others are not affected
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_EQ(t.lines[0],
            "basic auth: 3 failed logins from 192.0.2.1 within 2 minutes; its logins are refused "
            "until the window ends");

  // The window has passed: the address starts again from no failures.
  t.now += 500ms;
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.1"), 0s);
  t.throttle.Failed("192.0.2.1");
  t.throttle.Failed("192.0.2.1");
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.1"), 0s);
  t.throttle.Failed("192.0.2.1");
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.1"), 120s);
  EXPECT_EQ(t.lines.size(), 2u);  // one line per address and window
}

TEST(LoginThrottle, ASuccessBeforeTheLimitForgetsTheFailures) {
  Throttled t;
  t.throttle.Failed("192.0.2.1");
  t.throttle.Failed("192.0.2.1");
  t.throttle.Succeeded("192.0.2.1");
  t.throttle.Failed("192.0.2.1");
  t.throttle.Failed("192.0.2.1");
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.1"), 0s);
  EXPECT_TRUE(t.lines.empty());
}

TEST(LoginThrottle, AFullTableForgetsTheOldestWindow) {
  Throttled t(/*capacity=*/2);
  for (const char* address : {"192.0.2.1", "192.0.2.2"}) {
    for (int i = 0; i < 3; ++i) t.throttle.Failed(address);
    t.now += 1s;
  }
  t.throttle.Failed("192.0.2.3");
  EXPECT_EQ(t.throttle.Size(), 2u);
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.1"), 0s);  // its window opened first
  EXPECT_EQ(t.throttle.LockedFor("192.0.2.2"), 119s);
}

TEST(BasicAuthThrottle, ALockedOutAddressGets429WhateverItSends) {
  Clock::time_point now{};
  std::vector<std::string> lines;
  const Middleware step =
      BasicAuth({{"admin", "pw"}}, {.maxFailures = 2,
                                    .window = 900s,
                                    .now = [&] { return now; },
                                    .logLine = [&](std::string_view l) { lines.emplace_back(l); }});
  auto attempt = [&](const char* address, const char* authorization) {
    FakeExchange::HeaderList headers;
    if (authorization != nullptr) headers.emplace_back("Authorization", authorization);
    auto ex = std::make_unique<FakeExchange>(Method::Get, "/admin", headers);
    ex->SetClientAddress(address);
    EXPECT_EQ(step(ex->Context()), Flow::Stop) << authorization;
    return ex;
  };
  constexpr const char* kWrong = "Basic YWRtaW46d3Jvbmc=";  // admin:wrong
  constexpr const char* kRight = "Basic YWRtaW46cHc=";      // admin:pw
  // Without credentials nothing is counted: the browser asks for them first.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt("192.0.2.1", nullptr)->Status(), 401);
  EXPECT_EQ(attempt("192.0.2.1", kWrong)->Status(), 401);
  EXPECT_EQ(attempt("192.0.2.1", "Basic !!!")->Status(), 401);
  now += 100s;
  for (const char* authorization : {kRight, kWrong, static_cast<const char*>(nullptr)}) {
    auto locked = attempt("192.0.2.1", authorization);
    EXPECT_EQ(locked->Status(), 429);
    EXPECT_EQ(locked->Header("Retry-After"), "800");
    EXPECT_EQ(locked->Body(), "Too Many Requests");
    EXPECT_FALSE(locked->HasHeader("WWW-Authenticate"));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("2 failed logins from 192.0.2.1"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("wrong"), std::string::npos);

  // Another address logs in.
  FakeExchange other(Method::Get, "/admin", {{"Authorization", kRight}});
  other.SetClientAddress("192.0.2.2");
  EXPECT_EQ(step(other.Context()), Flow::Next);
}

}  // namespace
}  // namespace http
