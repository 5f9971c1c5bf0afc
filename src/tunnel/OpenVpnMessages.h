#pragma once
// What OpenVPN tells the client, as pure functions of the text: the lines of its management
// interface, the lines of its standard output, and the cutting of a stream of chunks into lines.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace harbolink::tunnel {

// One line of the management interface, without its line end.
struct ManagementMessage {
    enum Kind {
        Other,          // a line the client has no use for
        ByteCount,      // ">BYTECOUNT:<received>,<sent>", or any line whose text after 11 characters is "a,b"
        State,          // ">STATE:<time>,<STATE>,..." notification
        StateEntry,     // "<time>,<STATE>,..." as the answer to the "state" command lists it
        End,            // "END", the last line of a multi-line answer
        PasswordPrompt, // "ENTER PASSWORD:", sent without a line end
        Fatal,          // ">FATAL:<text>"
        Hold,           // ">HOLD:<text>"
        Password,       // ">PASSWORD:<text>", a request for credentials or a verification failure
        Info,           // ">INFO:<text>", the greeting
        Success,        // "SUCCESS: <text>"
        Error,          // "ERROR: <text>"
    };
    Kind kind = Other;
    // ByteCount: running totals of the session; a part that is not an unsigned decimal number
    // within 64 bits counts as 0.
    quint64 bytesReceived = 0;
    quint64 bytesSent = 0;
    // State and StateEntry: the state's name (CONNECTING, CONNECTED, RECONNECTING, EXITING, ...).
    QByteArray state;
    // Fatal, Hold, Password, Info, Success, Error: the text after the marker.
    QByteArray text;
};

ManagementMessage parseManagementLine(const QByteArray &line);

// One line of OpenVPN's standard output, without its line end.
struct OutputMessage {
    enum Kind {
        Other,
        AuthFailed,          // the server refused the credentials
        TlsFailed,           // "TLS Error: TLS key negotiation failed ..." or "TLS Error: TLS handshake failed"
        Unreachable,         // "Network is unreachable", "No route to host", "Connection refused"
        ResolveFailed,       // "RESOLVE: Cannot resolve host address"
        TunnelUp,            // "Initialization Sequence Completed"
        ManagementListening, // "MANAGEMENT: TCP Socket listening on ..." or "... unix domain socket listening on ..."
        OtherError,          // any other line that ends the session (see endsSession)
    };
    Kind kind = Other;
    // The session ends on this line: it contains "ERROR:", "error" or "AUTH_FAILED", each compared
    // case-sensitively.
    bool endsSession = false;
    // ManagementListening: where, as OpenVPN prints it ("[AF_INET]127.0.0.1:60505", or a path).
    QByteArray address;
};

OutputMessage parseOutputLine(const QByteArray &line);

// Cuts a stream of chunks into lines: a line is handed out once its line feed has arrived, without
// the line feed and a carriage return before it. A line longer than the limit is handed out cut to
// the limit and the rest of it, up to its line feed, is dropped, so no tail of a long line ever
// passes for a line of its own. A prompt that OpenVPN sends without a line end is handed out as a
// line as soon as the text since the last line end is exactly that prompt.
class LineAccumulator
{
public:
    explicit LineAccumulator(int maxLineLength, QList<QByteArray> prompts = {});

    QList<QByteArray> feed(const QByteArray &chunk);
    // The text after the last line end, as a last line (for a stream that has ended), then empty.
    QByteArray takeRest();
    void clear();

    QByteArray pending() const { return partial; }

private:
    int limit;
    QList<QByteArray> prompts;
    QByteArray partial;
    bool dropping = false; // the rest of an over-long line is being dropped
};

// Management lines are at most this long; OpenVPN's are far shorter.
inline constexpr int maxManagementLineLength = 64 * 1024;
// Likewise for a line of OpenVPN's output.
inline constexpr int maxOutputLineLength = 64 * 1024;
// What OpenVPN sends, with no line end, when its management interface asks for a password.
inline constexpr char managementPasswordPrompt[] = "ENTER PASSWORD:";

} // namespace harbolink::tunnel
