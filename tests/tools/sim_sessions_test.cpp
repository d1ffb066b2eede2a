// Sessions on several threads at once against one durvex-sim: every
// thread has its own session and checks every result it gets against the
// data the simulator serves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "halvik.h"
#include "halvik_session.h"
#include "model.h"
#include "sim_process.h"
#include "wave_blocks.h"

namespace {

using tools_test::SimProcess;

// Runs several client sessions at the same time against a single simulator process and compares
// the replies with a data set built in the test. The test makes one Worker per thread; the workers
// share that data set read-only, while each has its own session and its own list of problems.
// Worker::Run creates and connects the session, repeats four groups of calls, then destroys it.
// Checks made on a thread go into Problems, and the test turns them into failures after all
// threads have been joined.
constexpr int kThreads = 8;
// The round number also picks the waveform: on a device with 3 waveforms, rounds 0, 1, 2 and 3
// read indexes 0, 1, 2 and 0.
constexpr int kRounds = 20;

// What went wrong on one thread; checked on the test's own thread.
class Problems {
public:
    void Expect(bool holds, const std::string& what) {
        // The first 20 problems are kept and later ones dropped, so a fault that returns in each
        // round does not flood the output.
        if (!holds && list_.size() < 20) list_.push_back(what);
    }
    // There is no lock here, so read the list only after the thread that fills it has been joined.
    const std::vector<std::string>& List() const { return list_; }

private:
    std::vector<std::string> list_;
};

class Worker {
public:
    // The data set is held by reference and must outlive the worker.
    Worker(const durvex::DataSet& data, int port, int index) : data_(data), port_(port), index_(index) {}

    void Run() {
        halvik_session* session = nullptr;
        if (halvik_Session_Create(&session) != RC_OK) {
            problems_.Expect(false, "no session");
            return;
        }
        session_ = session;
        // A failed connect does not end the run; the later calls then add their own problems, and
        // the session is still destroyed.
        problems_.Expect(halvik_Session_Connect(session_, "127.0.0.1", port_) == RC_OK, "connect");
        for (int round = 0; round < kRounds; ++round) {
            Status();
            Devices();
            Events();
            Waveform(round);
        }
        halvik_Session_Destroy(session_);
    }

    const Problems& Found() const { return problems_; }

private:
    const durvex::Device& MyDevice() const {
        // Threads beyond the number of devices share them: with 2 devices, index 5 takes device 1.
        // The list must not be empty, which the test asserts before it starts a thread.
        return data_.devices[static_cast<std::size_t>(index_) % data_.devices.size()];
    }

    void Status() {
        std::int32_t script = -5, doing = -5;
        problems_.Expect(halvik_Session_GET_STATUS(session_, &script, &doing) == RC_OK, "GET STATUS");
        problems_.Expect(script >= RS_STOP && script <= RS_ERROR && doing >= RS_STOP && doing <= RS_ERROR,
                         "run states");
    }

    void Devices() {
        std::int32_t count = -1;
        problems_.Expect(halvik_Session_GET_DEVICES(session_, &count) == RC_OK, "GET DEVICES");
        problems_.Expect(count == static_cast<std::int32_t>(data_.devices.size()), "device count");
        // The library counts devices from 1 and the data set from 0, hence i - 1 below. If the
        // count stays at -1, the loop does not run.
        for (std::int32_t i = 1; i <= count; ++i) {
            char text[128];
            std::int32_t identifier = 0, copied = 0;
            const std::int32_t rc = halvik_Session_Get_DeviceInfo(session_, i, &identifier, text, sizeof text, &copied);
            problems_.Expect(rc == RC_OK && identifier == data_.devices[static_cast<std::size_t>(i - 1)].id,
                             "device " + std::to_string(i));
        }
    }

    // The event position is the connection's own: FIRST then NEXT walks
    // this device's events whatever the other threads do.
    void Events() {
        const durvex::Device& device = MyDevice();
        // Each call begins again with ES_FIRST, so a round does not depend on where the previous
        // one stopped.
        for (std::size_t k = 0; k < device.events.size() && k < 3; ++k) {
            char type[64];
            std::int32_t event = -1, type_number = -1, length = 0;
            const std::int32_t rc = halvik_Session_DEV_GET_EVENT(session_, device.id, k == 0 ? ES_FIRST : ES_NEXT,
                                                                 &event, &type_number, type, sizeof type, &length);
            const durvex::Event& want = device.events[k];
            problems_.Expect(rc == RC_OK && event == want.number && type_number == want.type,
                             "event " + std::to_string(k) + " of device " + device.id);
            // Get_EventTime names no device or event, so it has to follow the DEV_GET_EVENT call
            // whose event it is compared with.
            std::int32_t t[6] = {};
            double fraction = -1;
            problems_.Expect(
                halvik_Session_Get_EventTime(session_, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &fraction) == RC_OK &&
                    t[0] == want.time[0] && t[5] == want.time[5],
                "event time");
        }
    }

    void Waveform(int round) {
        const durvex::Device& device = MyDevice();
        if (device.waveforms.empty()) return;
        const durvex::Waveform& wave = device.waveforms[static_cast<std::size_t>(round) % device.waveforms.size()];
        // One spare element leaves room for a sample too many, which then shows up as a difference
        // in length.
        std::vector<std::int32_t> samples(wave.samples.size() + 1, 0);
        std::int32_t count = -1;
        const std::int32_t rc = halvik_Session_Get_WaveformData32(session_, device.id, wave.number, samples.data(),
                                                                  static_cast<std::int32_t>(samples.size()), &count);
        // Cut to the reported count, so the comparison covers both length and values; a count of
        // zero or less gives an empty vector.
        samples.resize(static_cast<std::size_t>(count > 0 ? count : 0));
        problems_.Expect(rc == RC_OK && samples == wave.samples,
                         "waveform " + std::to_string(wave.number) + " of device " + device.id);
    }

    const durvex::DataSet& data_;
    const int port_;
    const int index_;
    halvik_session* session_ = nullptr;
    Problems problems_;
};

TEST(SimSessions, EightThreadsEachWithItsOwnSession) {
    SimProcess sim;
    const durvex::DataSet data = durvex::DefaultDataSet();
    ASSERT_FALSE(data.devices.empty());
    std::vector<Worker> workers;
    // All workers are in place before the first thread starts, because growing the vector could
    // move elements that the threads refer to.
    for (int i = 0; i < kThreads; ++i) workers.emplace_back(data, sim.Port(), i);
    std::vector<std::thread> threads;
    for (Worker& worker : workers) threads.emplace_back([&worker] { worker.Run(); });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        for (const std::string& problem : workers[static_cast<std::size_t>(i)].Found().List()) {
            ADD_FAILURE() << "thread " << i << ": " << problem;
        }
    }
}

}  // namespace
