#pragma once
// Starts an in-process stand-in of the web service on an ephemeral port of 127.0.0.1 with
// the built-in world (sim/defaults.h names its accounts, friends and group). Empty polls are
// held for one second so that loops under test end quickly. Texts of the stand-in are UTF-8.
//
//   class MyTest : public lanxi::test::SimFixture {};
//   TEST_F(MyTest, X) { auto endpoints = EndpointsAt(SimAddress()); Sim().Inject(...); }

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim/defaults.h"
#include "sim/server.h"

namespace lanxi::test {

// A running stand-in for the life of the object.
class RunningSim {
public:
    explicit RunningSim(lanxi::sim::Seed seed = lanxi::sim::DefaultSeed(), int pollHoldMs = 1000)
        : m_server(std::make_unique<lanxi::sim::Server>(std::move(seed))) {
        m_server->SetPollHold(pollHoldMs);
        m_port = m_server->Start();
    }
    ~RunningSim() { m_server->Stop(); }
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;

    lanxi::sim::Server& Server() { return *m_server; }
    int Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Url(const std::string& path) const { return "http://" + Address() + path; }

private:
    std::unique_ptr<lanxi::sim::Server> m_server;
    int m_port = 0;
};

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_sim = std::make_unique<RunningSim>();
        ASSERT_NE(m_sim->Port(), 0) << "the stand-in could not listen";
    }
    void TearDown() override { m_sim.reset(); }

    lanxi::sim::Server& Sim() { return m_sim->Server(); }
    std::string SimAddress() const { return m_sim->Address(); }
    std::string SimUrl(const std::string& path) const { return m_sim->Url(path); }

    std::unique_ptr<RunningSim> m_sim;
};

}  // namespace lanxi::test
