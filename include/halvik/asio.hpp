// halvik/asio.hpp — halvik sessions for Asio: every call as an
// asynchronous operation that takes any completion token (use_awaitable,
// a callback, use_future, deferred), on one io_context with any number of
// other sessions and sockets. Standalone Asio (1.22 or later) when
// <asio.hpp> is there, else Boost.Asio (1.78 or later); define
// HALVIK_ASIO_BOOST to 1 to take Boost.Asio where both are.
//
//     asio::io_context io;
//     halvik::asio::Session s(io);
//     asio::co_spawn(io, [&]() -> asio::awaitable<void> {
//         co_await s.async_connect("127.0.0.1", 6340, asio::use_awaitable);
//         const halvik::Status status = co_await s.async_status(asio::use_awaitable);
//     }, asio::detached);
//     io.run();
//
// How it runs. The session is non-blocking: each operation makes its C
// call, and while that returns HALVIK_RC_IN_PROGRESS it waits with Asio
// for what halvik_Session_Wants asks, on the library's socket
// (halvik_Session_Socket, read again each time, in a descriptor that never
// owns it) and on a steady timer for the milliseconds it gives, then makes
// the same call again. The operation's steps run on a strand of the
// session's own, so the io_context may run on several threads.
//
// Completion. The handler gets a halvik code (halvik::category(); compare
// with halvik::Code and halvik::Kind) or, when cancelled, operation_aborted,
// and the value; it runs on its associated executor, by default the
// session's. last_error() then tells the cause: read it in the handler.
// (Boost.Asio's error_code holds the halvik code: std::error_code(ec) gives
// it back, and comparisons with halvik::Code and halvik::Kind work on either.)
//
// Cancellation. A terminal or partial cancellation through the handler's
// cancellation slot (cancellation_type::all, as parallel groups and the
// awaitable operators emit, included), or cancel(), closes the connection,
// as the library does after any command that fails half-way, and completes
// with operation_aborted; connect again before the next command. A total
// cancellation alone is not taken up: no step of a call can be undone.
//
// One operation at a time per session: another one started meanwhile
// completes at once with RC_BAD_PARAMETER, as the library refuses a second
// call, and the first goes on. Destroying the session cancels its
// operation in progress (operation_aborted) and frees the C session once
// that has completed.
//
// Hooks (on_trace, on_progress) run inside the library's call, on the
// session's strand. An exception a hook throws never enters the library:
// the operation goes on, and the exception leaves the executor's run()
// once the library's call has returned, as a handler's exception would.
//
// A session is, like an Asio socket, used from one thread at a time; its
// setters take effect on its strand, before any operation started after
// them. Give numeric addresses to async_connect (or resolve them first
// with Asio): a host name is looked up inside the library's first connect
// call, which blocks the thread meanwhile.
//
// POSIX only: on Windows the library's sockets cannot be handed to Asio
// and back (see docs/cpp.md).
#ifndef HALVIK_ASIO_HPP
#define HALVIK_ASIO_HPP

#include <halvik.hpp>

#if defined(_WIN32)
#error "halvik/asio.hpp waits on the library's sockets as POSIX descriptors; on Windows use halvik.hpp (docs/cpp.md)"
#endif

#if !defined(HALVIK_ASIO_BOOST)
#if __has_include(<asio.hpp>) || !__has_include(<boost/asio.hpp>)
#define HALVIK_ASIO_BOOST 0
#else
#define HALVIK_ASIO_BOOST 1
#endif
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#if HALVIK_ASIO_BOOST
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/version.hpp>
static_assert(BOOST_VERSION >= 107800, "halvik/asio.hpp needs Boost.Asio 1.78 or later");
namespace halvik::asio::detail {
namespace net = ::boost::asio;
using ErrorCode = ::boost::system::error_code;
}  // namespace halvik::asio::detail
#else
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/system_executor.hpp>
#include <asio/version.hpp>
static_assert(ASIO_VERSION >= 102200, "halvik/asio.hpp needs Asio 1.22 or later");
namespace halvik::asio::detail {
namespace net = ::asio;
using ErrorCode = ::asio::error_code;
}  // namespace halvik::asio::detail
#endif

namespace halvik::asio {

// The error code type of the Asio in use (std::error_code for standalone Asio).
using error_code = detail::ErrorCode;

namespace detail {

namespace core = ::halvik::detail;
using Executor = net::any_io_executor;

inline ErrorCode ToAsio(std::int32_t code) {
#if HALVIK_ASIO_BOOST
    return ErrorCode(core::ToErrorCode(code));
#else
    return core::ToErrorCode(code);
#endif
}

template <typename Value>
struct Signature {
    using Type = void(ErrorCode, Value);
};
template <>
struct Signature<core::None> {
    using Type = void(ErrorCode);
};

// The operation in progress, as the session's state sees it.
class Operation {
public:
    virtual ~Operation() = default;
    virtual const core::Outcome& Refusal() const = 0;
    virtual const char* Name() const = 0;
    virtual std::int32_t Call(halvik_session* s) = 0;
    virtual bool Next(halvik_session* s, core::Outcome& outcome) = 0;
    // Hands the value to the handler, on the handler's executor.
    virtual void Complete(const ErrorCode& ec) = 0;

    std::uint64_t id = 0;
};

template <typename Job, typename Handler>
class JobOperation final : public Operation {
public:
    JobOperation(Job job, Handler handler, const Executor& io)
        : job_(std::move(job)),
          handler_(std::move(handler)),
          work_(net::make_work_guard(net::get_associated_executor(handler_, io))) {}

    const core::Outcome& Refusal() const override { return job_.refusal; }
    const char* Name() const override { return job_.Name(); }
    std::int32_t Call(halvik_session* s) override { return job_.Call(s); }
    bool Next(halvik_session* s, core::Outcome& outcome) override { return job_.Next(s, outcome); }

    void Complete(const ErrorCode& ec) override {
        auto executor = work_.get_executor();
        net::dispatch(executor, [handler = std::move(handler_), ec, value = job_.Take()]() mutable {
            net::get_associated_cancellation_slot(handler).clear();
            if constexpr (std::is_same_v<decltype(value), core::None>) {
                std::move(handler)(ec);
            } else {
                std::move(handler)(ec, std::move(value));
            }
        });
        work_.reset();
    }

private:
    Job job_;
    Handler handler_;
    net::executor_work_guard<net::associated_executor_t<Handler, Executor>> work_;
};

// A session's C session and what runs on it. Operations and waits hold it
// alive; the public Session is a handle to it.
class State : public std::enable_shared_from_this<State> {
public:
    explicit State(const Executor& executor)
        : executor_(executor), strand_(net::make_strand(executor)), descriptor_(strand_), timer_(strand_) {
        created_ = halvik_Session_Create(&session_);
        if (created_ == RC_OK) halvik_Session_SetNonBlocking(session_, 1);
    }
    ~State() {
        if (descriptor_.is_open()) descriptor_.release();
        if (session_ == nullptr) return;
        halvik_Session_SetTrace(session_, nullptr, nullptr);
        halvik_Session_SetProgress(session_, nullptr, nullptr);
        halvik_Session_Destroy(session_);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::int32_t created() const { return created_; }
    const Executor& executor() const { return executor_; }
    const net::strand<Executor>& strand() const { return strand_; }
    halvik_session* session() const { return session_; }
    bool connected() const { return connected_.load(); }
    std::uint64_t NextId() { return ++ids_; }
    Error LastError() const { return Error(last_code_, last_.os_error, last_.cause, last_.server_text); }

    // Runs f(state) on the strand.
    template <typename Function>
    void Post(Function f) {
        net::post(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { f(*self); });
    }

    // ---- on the strand ----

    void Start(std::unique_ptr<Operation> op) {
        if (current_ != nullptr) {  // refused as the library refuses a second call: the first goes on
            op->Complete(ToAsio(RC_BAD_PARAMETER));
            return;
        }
        current_ = std::move(op);
        if (current_->Refusal().code != RC_OK) {
            Finish(current_->Refusal());
            return;
        }
        Advance();
    }

    // Cancels operation `id` (any, when 0) if it is still in progress.
    void Cancel(std::uint64_t id, bool rethrow = true) {
        if (current_ == nullptr || (id != 0 && current_->id != id)) return;
        EndWait();
        halvik_Session_Disconnect(session_);  // cancels the call and closes the connection
        connected_ = false;
        last_ = core::Refusal(RC_OK, std::string("cancelled: ") + current_->Name() + core::kClosedSuffix);
        const ErrorCode aborted = net::error::operation_aborted;
        last_code_ = aborted;
        std::unique_ptr<Operation> op = std::move(current_);
        op->Complete(net::error::operation_aborted);
        if (rethrow) hooks_.Rethrow();
    }

    // Cancels and disconnects; for a session destroyed (rethrow false),
    // what its hooks threw is dropped.
    void Close(bool rethrow) {
        Cancel(0, false);
        halvik_Session_Disconnect(session_);
        connected_ = false;
        if (rethrow) hooks_.Rethrow();
        hooks_.thrown = nullptr;
    }

    core::Hooks& hooks() { return hooks_; }

private:
    // Makes the current operation's calls until one has to wait or the
    // operation is over.
    void Advance() {
        for (;;) {
            const std::int32_t rc = current_->Call(session_);
            if (rc == HALVIK_RC_IN_PROGRESS) {
                Wait();
                break;
            }
            core::Outcome outcome = core::Finished(session_, rc);
            bool more = false;
            try {
                more = current_->Next(session_, outcome);
            } catch (const std::bad_alloc&) {
                outcome = core::Refusal(RC_OUT_OF_MEMORY, "no memory for the reply's values");
            }
            if (!more) {
                Finish(outcome);
                break;
            }
        }
        hooks_.Rethrow();
    }

    // Waits for what the call asks, or for its time to run out.
    void Wait() {
        std::int32_t events = 0;
        std::int32_t left = -1;
        halvik_Session_Wants(session_, &events, &left);
        const std::uint64_t wait = ++wait_;
        auto self = shared_from_this();
        auto resume = [self, wait](const ErrorCode&) { self->Resume(wait); };
        if (events == 0 || left == 0) {  // its time is up: the call made again ends it
            net::post(strand_, [self, wait] { self->Resume(wait); });
            return;
        }
        ErrorCode ec;
        descriptor_.assign(static_cast<int>(halvik_Session_Socket(session_)), ec);
        if (ec) {
            Fail(ec);
            return;
        }
        if ((events & HALVIK_WANT_READ) != 0) descriptor_.async_wait(net::posix::descriptor_base::wait_read, resume);
        if ((events & HALVIK_WANT_WRITE) != 0) descriptor_.async_wait(net::posix::descriptor_base::wait_write, resume);
        timer_.expires_after(std::chrono::milliseconds(left));
        timer_.async_wait(resume);
    }

    // The first of a wait's completions makes the call again; the rest find the wait over.
    void Resume(std::uint64_t wait) {
        if (wait != wait_ || current_ == nullptr) return;
        EndWait();
        Advance();
    }

    // Hands the descriptor back (the library owns it, and may close it in
    // its next call) and stops the timer; their handlers find the wait over.
    void EndWait() {
        ++wait_;
        if (descriptor_.is_open()) descriptor_.release();
        timer_.cancel();
    }

    void Finish(const core::Outcome& outcome) {
        connected_ = halvik_Session_Socket(session_) != -1;
        last_ = outcome;
        last_code_ = core::ToErrorCode(outcome.code);
        std::unique_ptr<Operation> op = std::move(current_);
        op->Complete(ToAsio(outcome.code));
    }

    // Asio cannot wait on the socket: the call cannot go on.
    void Fail(const ErrorCode& ec) {
        halvik_Session_Disconnect(session_);
        connected_ = false;
        last_ = core::Refusal(RC_OK, "cannot wait on the socket: " + ec.message() + core::kClosedSuffix);
        last_code_ = ec;
        std::unique_ptr<Operation> op = std::move(current_);
        op->Complete(ec);
    }

    Executor executor_;
    net::strand<Executor> strand_;
    net::posix::stream_descriptor descriptor_;  // holds the library's socket during a wait only
    net::steady_timer timer_;
    halvik_session* session_ = nullptr;
    std::int32_t created_ = RC_OK;
    core::Hooks hooks_;
    std::unique_ptr<Operation> current_;
    std::uint64_t wait_ = 0;  // the wait in progress; its handlers carry it
    std::atomic<std::uint64_t> ids_{0};
    std::atomic<bool> connected_{false};
    core::Outcome last_;
    std::error_code last_code_;
};

// What the handler's cancellation slot calls: it may come from any thread,
// so the cancellation itself runs on the strand.
struct CancelRequest {
    std::weak_ptr<State> state;
    std::uint64_t id;

    void operator()(net::cancellation_type type) const {
        if ((type & (net::cancellation_type::terminal | net::cancellation_type::partial)) ==
            net::cancellation_type::none) {
            return;
        }
        if (const std::shared_ptr<State> s = state.lock()) {
            const std::uint64_t which = id;
            s->Post([which](State& st) { st.Cancel(which); });
        }
    }
};

template <typename Job>
struct Initiation {
    std::shared_ptr<State> state;

    template <typename Handler>
    void operator()(Handler&& handler, Job job) const {
        using Op = JobOperation<Job, std::decay_t<Handler>>;
        if (state == nullptr) {  // a session moved from: refused, as a NULL session is
            auto op =
                std::make_unique<Op>(std::move(job), std::forward<Handler>(handler), Executor(net::system_executor()));
            net::post(net::system_executor(), [op = std::move(op)] { op->Complete(ToAsio(RC_BAD_PARAMETER)); });
            return;
        }
        auto slot = net::get_associated_cancellation_slot(handler);
        auto op = std::make_unique<Op>(std::move(job), std::forward<Handler>(handler), state->executor());
        op->id = state->NextId();
        if (slot.is_connected()) slot.template emplace<CancelRequest>(CancelRequest{state, op->id});
        net::post(state->strand(), [s = state, op = std::move(op)]() mutable { s->Start(std::move(op)); });
    }
};

}  // namespace detail

// One connection to one server, driven by Asio; move-only.
class Session {
public:
    using executor_type = detail::Executor;

    // A new, unconnected session whose operations run on the executor.
    explicit Session(const executor_type& executor) : state_(std::make_shared<detail::State>(executor)) {
        if (state_->created() != RC_OK) {
            throw_error(CoreError(state_->created(), "cannot create a session"));
        }
    }
    template <typename Context,
              std::enable_if_t<std::is_convertible_v<Context&, detail::net::execution_context&>, int> = 0>
    explicit Session(Context& context) : Session(executor_type(context.get_executor())) {}
    // Cancels the operation in progress; the C session goes once it has completed.
    ~Session() { Close(); }
    Session(Session&&) noexcept = default;
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            Close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    executor_type get_executor() const noexcept { return state_ != nullptr ? state_->executor() : executor_type(); }
    // The C session; nullptr after a move. Use it only while no operation is in progress.
    halvik_session* native_handle() const noexcept { return state_ != nullptr ? state_->session() : nullptr; }
    // Whether the session held a connection when its last operation ended.
    bool connected() const noexcept { return state_ != nullptr && state_->connected(); }
    // Why the last operation failed; read it in its handler.
    Error last_error() const {
        return state_ != nullptr ? state_->LastError() : CoreError(RC_BAD_PARAMETER, "no session: it was moved from");
    }

    // How long the connect and each wait for reply bytes may take (1 ms or more).
    void set_timeout(std::chrono::milliseconds timeout) { Check(Set(timeout, 1, halvik_Session_SetTimeoutMs)); }
    void set_timeout(std::chrono::milliseconds timeout, std::error_code& ec) {
        ec = Set(timeout, 1, halvik_Session_SetTimeoutMs);
    }
    // The longest one call may take; 0 for no limit.
    void set_call_limit(std::chrono::milliseconds limit) { Check(Set(limit, 0, halvik_Session_SetCallLimitMs)); }
    void set_call_limit(std::chrono::milliseconds limit, std::error_code& ec) {
        ec = Set(limit, 0, halvik_Session_SetCallLimitMs);
    }
    void on_trace(std::function<void(const Trace&)> hook) {
        if (state_ == nullptr) return;
        state_->Post([hook = std::move(hook)](detail::State& s) mutable {
            s.hooks().trace = std::move(hook);
            ::halvik::detail::InstallHooks(s.session(), s.hooks());
        });
    }
    void on_progress(std::function<void(const Progress&)> hook) {
        if (state_ == nullptr) return;
        state_->Post([hook = std::move(hook)](detail::State& s) mutable {
            s.hooks().progress = std::move(hook);
            ::halvik::detail::InstallHooks(s.session(), s.hooks());
        });
    }

    // Cancels the operation in progress (operation_aborted; the connection closes).
    void cancel() {
        if (state_ != nullptr) state_->Post([](detail::State& s) { s.Cancel(0); });
    }
    // Cancels the operation in progress and closes the connection.
    void disconnect() {
        if (state_ != nullptr) state_->Post([](detail::State& s) { s.Close(true); });
    }

    // ---- operations: void(error_code) or void(error_code, value) ----

    template <typename Token>
    auto async_connect(std::string host, std::uint16_t port, Token&& token) {
        return Initiate(::halvik::detail::ConnectJob(std::move(host), port), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_status(Token&& token) {
        return Initiate(::halvik::detail::StatusJob(), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_devices(Token&& token) {
        return Initiate(::halvik::detail::DevicesJob(), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_logs(std::string filter, Token&& token) {
        return Initiate(::halvik::detail::LogsJob(std::move(filter)), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_event(char device, Selector which, Token&& token) {
        return Initiate(::halvik::detail::EventJob(device, which), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_wave_info(char device, std::int32_t waveform, Token&& token) {
        return Initiate(::halvik::detail::WaveInfoJob(device, waveform), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_block(char device, std::int32_t waveform, std::int32_t block, Token&& token) {
        return Initiate(::halvik::detail::BlockJob(device, waveform, block), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_waveform(char device, std::int32_t waveform, Token&& token) {
        return Initiate(::halvik::detail::WaveformJob(device, waveform), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_reset(Token&& token) {
        return Initiate(::halvik::detail::ControlJob(::halvik::detail::ControlJob::kReset), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_exit(Token&& token) {
        return Initiate(::halvik::detail::ControlJob(::halvik::detail::ControlJob::kExit), std::forward<Token>(token));
    }
    template <typename Token>
    auto async_script(Action action, Token&& token) {
        return Initiate(::halvik::detail::ControlJob(::halvik::detail::ControlJob::kScript, action),
                        std::forward<Token>(token));
    }
    template <typename Token>
    auto async_do_command(std::string text, Token&& token) {
        return Initiate(::halvik::detail::TextJob(halvik_Session_DO, "DO", std::move(text)),
                        std::forward<Token>(token));
    }
    template <typename Token>
    auto async_file_open(std::string path, Token&& token) {
        return Initiate(::halvik::detail::TextJob(halvik_Session_FILE_OPEN, "FILE OPEN", std::move(path)),
                        std::forward<Token>(token));
    }
    template <typename Token>
    auto async_script_source(std::string path, Token&& token) {
        return Initiate(::halvik::detail::TextJob(halvik_Session_SCRIPT_SOURCE, "SCRIPT SOURCE", std::move(path)),
                        std::forward<Token>(token));
    }
    template <typename Token>
    auto async_raw(std::string command, Token&& token) {
        return Initiate(::halvik::detail::RawJob(std::move(command)), std::forward<Token>(token));
    }

private:
    template <typename Job, typename Token>
    auto Initiate(Job job, Token&& token) {
        using Signature = typename detail::Signature<::halvik::detail::ValueOf<Job>>::Type;
        return detail::net::async_initiate<Token, Signature>(detail::Initiation<Job>{state_}, token, std::move(job));
    }

    static Error CoreError(std::int32_t code, std::string cause) {
        return ::halvik::detail::ToError(::halvik::detail::Refusal(code, std::move(cause)));
    }
    template <typename Setter>
    std::error_code Set(std::chrono::milliseconds value, std::int64_t least, Setter setter) {
        if (state_ == nullptr || value.count() < least || value.count() > std::numeric_limits<std::int32_t>::max()) {
            return ::halvik::detail::ToErrorCode(RC_BAD_PARAMETER);
        }
        const auto milliseconds = static_cast<std::int32_t>(value.count());
        state_->Post([setter, milliseconds](detail::State& s) { setter(s.session(), milliseconds); });
        return {};
    }
    static void Check(const std::error_code& ec) {
        if (ec) throw_error(CoreError(ec.value(), "the value is out of range, or the session was moved from"));
    }
    void Close() noexcept {
        if (state_ == nullptr) return;
        state_->hooks().off = true;  // no hook starts once the session is gone
        try {
            std::shared_ptr<detail::State> state = std::move(state_);
            state->Post([](detail::State& s) { s.Close(false); });
        } catch (...) {  // no memory to post: the state goes with its last operation
        }
    }

    std::shared_ptr<detail::State> state_;
};

}  // namespace halvik::asio

#endif  // HALVIK_ASIO_HPP
