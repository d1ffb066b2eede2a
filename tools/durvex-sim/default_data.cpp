// The data set served when no data file is given: two digitizers with
// recorded bursts, a thermal monitor with limit events and one 24-bit
// temperature trace, and an I/O box with nothing recorded.
#include "model.h"
#include "signals.h"

namespace durvex {
namespace {

// The trigger is set to the signal's start sample, so the two can't disagree. The offset keeps the
// default of Waveform; a caller that needs another sets it on the result.
Waveform Recorded(std::int32_t number, int bits, int block_samples, double interval, double scale,
                  const SignalSpec& signal) {
    Waveform wave;
    wave.number = number;
    wave.bits = bits;
    wave.block_samples = block_samples;
    wave.sample_interval = interval;
    wave.scale = scale;
    wave.trigger = signal.start;
    wave.samples = GenerateSignal(signal, bits);
    return wave;
}

// The date and the hour are fixed and callers choose only minute, second and fraction, so the
// event times are the same on every run.
Event At(std::int32_t number, std::int32_t type, std::string text, int minute, int second, double fraction) {
    Event event;
    event.number = number;
    event.type = type;
    event.type_text = std::move(text);
    event.has_time = true;
    event.time = {2024, 5, 17, 14, minute, second};
    event.time_fraction = fraction;
    return event;
}

// Takes and returns the event by value so that it can wrap a call to At directly. The pair holds
// the waveform's number on the same device and a sample index, in the order EventReply prints
// them.
Event WithWave(Event event, std::int32_t wave, std::int32_t sample) {
    event.wave = std::make_pair(wave, sample);
    return event;
}

// The scales divide a full span by the number of codes: 5.0 / 4096 for 12 bits and 10.0 / 65536
// for 16 bits. A change of bits therefore needs a new divisor too.
Device Digitizer1() {
    Device d{'A', "digitizer-1", "4-channel transient recorder, 12/16 bit", {}, {}};
    // A ringing burst after the trigger, 12 bits, 4 blocks of 1024.
    d.waveforms.push_back(
        Recorded(1, 12, 1024, 1e-6, 5.0 / 4096, {"decaying_sine", 4096, 512, 0.85, 80.0, 900.0, 0.012, 0.0, 7}));
    // An under-damped step response, 16 bits, 3 blocks of 2000.
    d.waveforms.push_back(
        Recorded(2, 16, 2000, 5e-7, 10.0 / 65536, {"step", 6000, 1000, 0.6, 300.0, 400.0, 0.004, -0.3, 11}));
    // Sample 512 is the start given to waveform 1 above, so the event points at the beginning of
    // the burst. Event 1003 does the same with sample 1000 of waveform 2.
    auto trigger = WithWave(At(1001, 1, "TRIGGER", 3, 12, 0.000125), 1, 512);
    trigger.fields = {{"CHANNEL", "1"}, {"LEVEL", "0.250 V"}, {"SLOPE", "RISING"}, {"SOURCE", "EXTERNAL"}};
    auto over = WithWave(At(1002, 4, "OVERRANGE", 3, 12, 0.001630), 1, 1630);
    over.fields = {{"CHANNEL", "1"}, {"PEAK", "2.071 V"}, {"LIMIT", "2.000 V"}};
    auto step = WithWave(At(1003, 1, "TRIGGER", 7, 45, 0.5), 2, 1000);
    step.fields = {{"CHANNEL", "2"}, {"LEVEL", "0.100 V"}, {"SLOPE", "RISING"}, {"SOURCE", "INTERNAL"}};
    auto cal = At(1004, 7, "CALIBRATION", 15, 0, 0.0);
    cal.fields = {{"REFERENCE", "2.500 V"}, {"GAIN ERROR", "0.012 %"}, {"OFFSET ERROR", "-0.4 mV"}, {"RESULT", "PASS"}};
    auto rearm = At(1005, 2, "ARMED", 15, 2, 0.25);
    rearm.fields = {{"MODE", "SINGLE"}, {"PRETRIGGER", "512 samples"}};
    // The order here is the order that NEXT and PREV walk; event numbers play no part in it. FIRST
    // gives 1001 and LAST gives 1005.
    d.events = {trigger, over, step, cal, rearm};
    return d;
}

Device Digitizer2() {
    Device d{'B', "digitizer-2", "2-channel recorder, 16 bit", {}, {}};
    // The 2500 samples are no multiple of the block size: two blocks of 1000 leave 500 over, which
    // exercises a short last block.
    d.waveforms.push_back(
        Recorded(1, 16, 1000, 2e-6, 10.0 / 65536, {"decaying_sine", 2500, 300, 0.7, 45.0, 500.0, 0.006, 0.0, 23}));
    // Numbered 3 although it is second in the list, since requests look waveforms up by number and
    // not by position. At 1/128 a count, the 256 codes of 8 bits span 2 units.
    d.waveforms.push_back(Recorded(3, 8, 512, 1e-5, 1.0 / 128, {"sine", 512, 0, 0.6, 128.0, 1.0, 0.02, 0.0, 5}));
    auto burst = WithWave(At(2001, 1, "TRIGGER", 9, 30, 0.75), 1, 300);
    burst.fields = {{"CHANNEL", "1"}, {"LEVEL", "-0.050 V"}, {"SLOPE", "FALLING"}};
    auto tone = WithWave(At(2002, 5, "PERIODIC", 12, 0, 0.0), 3, 0);
    tone.fields = {{"CHANNEL", "2"}, {"INTERVAL", "60 s"}};
    auto fault = At(2003, 9, "FAULT", 20, 18, 0.042);
    fault.fields = {{"CODE", "E17"}, {"TEXT", "clock reference lost for 12 ms"}, {"ACTION", "RESYNC"}};
    d.events = {burst, tone, fault};
    return d;
}

Device ThermalMonitor() {
    Device d{'T', "thermal-monitor", "8-point temperature scanner", {}, {}};
    // Sensor T3 warming from about 54 to 72 C, 24 bits (0.1 mC a count from
    // 20 C), a sample every 100 ms: values far outside 16 bits.
    Waveform warming = Recorded(1, 24, 1000, 0.1, 1e-4, {"step", 3000, 500, 0.022, 4000.0, 300.0, 0.0002, 0.04, 31});
    // Set before the push_back, which stores a copy. With this offset and scale, 71.4 C is (71.4 -
    // 20) / 0.0001 = 514000 counts, while 16 bits end at 65535.
    warming.offset = 20.0;
    d.waveforms.push_back(warming);
    auto high = At(3001, 3, "LIMIT HIGH", 5, 0, 0.0);
    high.fields = {{"SENSOR", "T3"}, {"VALUE", "71.4 C"}, {"LIMIT", "70.0 C"}};
    auto normal = At(3002, 6, "LIMIT CLEARED", 11, 30, 0.0);
    normal.fields = {{"SENSOR", "T3"}, {"VALUE", "68.9 C"}};
    d.events = {high, normal};
    return d;
}

// These lines repeat facts from the devices above, for instance 4096 samples at 1 MS/s for an
// interval of 1e-6 s, so a change there needs one here. The errors log is present but has no
// lines, which is a different case from an unknown log name.
std::vector<Log> Logs() {
    return {
        {"system",
         {"14:00:02 simulator started, 4 devices", "14:00:02 script startup.dsc loaded",
          "14:01:40 digitizer-1 armed, single shot", "14:03:12 digitizer-1 triggered (channel 1)",
          "14:20:18 digitizer-2 reported FAULT E17"}},
        {"acquisition",
         {"digitizer-1 waveform 1: 4096 samples at 1 MS/s, 12 bit",
          "digitizer-1 waveform 2: 6000 samples at 2 MS/s, 16 bit",
          "digitizer-2 waveform 1: 2500 samples at 500 kS/s, 16 bit",
          "digitizer-2 waveform 3: 512 samples at 100 kS/s, 8 bit"}},
        {"errors", {}},
    };
}

}  // namespace

// The script name matches the one the system log reports as loaded. The I/O box has neither events
// nor waveforms, so any valid event selector on device 7 gets the "No events recorded" warning.
DataSet DefaultDataSet() {
    DataSet data;
    data.devices = {Digitizer1(), Digitizer2(), ThermalMonitor(), Device{'7', "aux-io", "digital I/O box", {}, {}}};
    data.logs = Logs();
    data.script = "startup.dsc";
    return data;
}

}  // namespace durvex
