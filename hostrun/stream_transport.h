#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostrun/line_io.h"
#include "hostrun/transport.h"
#include "modbus/frame.h"

namespace hostrun {

// A line that carries whole frames over a descriptor of its own: a TCP
// connection or a serial device. It sends the request's frame and reads the
// reply's bytes as they come until the frame is whole. The time-out bounds
// the whole exchange, from the request to the reply's last byte, however
// slowly the bytes come, and a stop request ends any wait at once.
class StreamTransport : public Transport {
public:
    ~StreamTransport() override;
    StreamTransport(const StreamTransport&) = delete;
    StreamTransport& operator=(const StreamTransport&) = delete;

    bool open(std::string& reason) override;
    void exchange(int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out) override;

protected:
    explicit StreamTransport(int timeout_ms);

    // Opens the line: its descriptor, non-blocking, or -1 with the reason.
    virtual int connect(std::string& reason) = 0;
    // Undoes what connect changed besides the descriptor, before it closes.
    virtual void release(int) {}
    // Readies the line for the request: drops bytes that belong to no
    // request, keeps the silence the line needs.
    virtual void before_send(int) {}
    // The request's frame into `frame`; its length. Sets in `request` what
    // the reply must match besides the unit (TCP: the transaction id).
    virtual std::size_t build_frame(modbus::Frame& request, std::uint8_t* frame) = 0;
    // Reads the reply to `request` before `deadline` and fills in `out`.
    virtual void receive(const modbus::Frame& request, Clock::time_point deadline, Exchange& out) = 0;

    // How long the frame that begins with the `have` bytes read is in all:
    // 0 while they do not tell (reading goes on up to prefix_length() bytes),
    // modbus::kRtuLengthUnknown when it ends only at the line's silence.
    // `framing` is set (and the frame ends) when they are no frame at all.
    virtual std::size_t frame_length(const std::uint8_t* bytes, std::size_t have,
                                     modbus::FrameStatus& framing) const = 0;
    virtual std::size_t prefix_length() const = 0;
    // The silence after its last byte that ends a frame of unknown length.
    virtual std::chrono::milliseconds end_gap() const { return std::chrono::milliseconds(0); }
    // What the line says when the other end closes it.
    virtual std::string closed_text() const = 0;
    // What the line's descriptor is, for how requests are written to it.
    virtual Descriptor descriptor() const { return Descriptor::device; }
    // Whether a read may take the bytes after the frame it reads, kept for
    // the next frame: on a stream whose frames say their length, one read
    // then takes a whole reply that has come.
    virtual bool reads_ahead() const { return false; }

    // One frame as it came.
    struct FrameRead {
        IoStatus status = IoStatus::done;
        std::size_t length = 0; // bytes read, of a whole frame when status is done
        modbus::FrameStatus framing = modbus::FrameStatus::ok;
        int error = 0; // errno, when status is failed
    };
    // Reads one frame into `bytes` (room for `room`) from its first byte on.
    FrameRead read_frame(std::uint8_t* bytes, std::size_t room, Clock::time_point deadline);

    // Sets `out` for a read or a write that did not end with a whole frame;
    // `came` says what had come ("nothing came", "5 bytes of a frame came"),
    // `error` is the errno of a failure.
    void io_failed(Exchange& out, IoStatus status, const std::string& came, int error = 0);
    // Sets `out` for a whole frame that the line's check judged.
    static void take(modbus::FrameStatus status, const modbus::Frame& reply, Exchange& out);
    // Closes the line; the next exchange opens it anew.
    void drop();

    // How the last exchange lost its line, when the other end closed it or
    // the system failed it: before any byte of the request went out (so it
    // certainly never left), or after the request and before any byte of
    // its reply.
    enum class Loss { none, before_request, before_reply };
    Loss loss() const { return loss_; }

    // The line's descriptor; -1 while it is closed.
    int descriptor_fd() const { return fd_; }
    int timeout_ms() const { return static_cast<int>(timeout_.count()); }

private:
    // Moves the bytes read ahead to the start of `bytes`; their count.
    std::size_t take_ahead(std::uint8_t* bytes, std::size_t room);
    // Keeps the bytes after a whole frame for the next read.
    void keep_ahead(const std::uint8_t* bytes, std::size_t length);

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    Loss loss_ = Loss::none;
    // Bytes read after the last frame: the start of the next one.
    std::uint8_t ahead_[modbus::kMaxTcpFrame] = {};
    std::size_t ahead_length_ = 0;
};

// "nothing came", "1 bytes of a frame came".
std::string what_came(std::size_t bytes);

} // namespace hostrun
