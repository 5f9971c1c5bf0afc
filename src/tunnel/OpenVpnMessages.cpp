/*
 * Turns OpenVPN's text into typed messages and cuts a byte stream into lines. LineAccumulator
 * receives raw chunks from the process or its management socket and returns whole lines, each at
 * most the given limit. It also returns an unterminated line at once when it matches one of the
 * known prompts. The caller then passes each management-interface line to parseManagementLine and
 * each standard-output line to parseOutputLine. Neither parser keeps state between calls.
 */
#include "tunnel/OpenVpnMessages.h"

#include "tunnel/TunnelConstants.h"

#include <QString>
#include <QStringList>

#include <utility>

namespace harbolink::tunnel {

namespace {

// The byte count is whatever follows the length of its marker.
constexpr int byteCountPrefixLength = int(sizeof(harbolink::byteCountPrefix)) - 1;

// Pairs a reply prefix with the kind it yields; the text after the prefix becomes the message
// text.
struct Marker {
    const char *text;
    ManagementMessage::Kind kind;
};

const Marker managementMarkers[] = {
    {">FATAL:", ManagementMessage::Fatal},       {">HOLD:", ManagementMessage::Hold},
    {">PASSWORD:", ManagementMessage::Password}, {">INFO:", ManagementMessage::Info},
    {"SUCCESS:", ManagementMessage::Success},    {"ERROR:", ManagementMessage::Error},
};

// The name in a state line: "<unix time>,<STATE>,<description>,...". Empty when the line is not
// one.
QByteArray stateName(const QByteArray &entry)
{
    // A first comma at 0 means an empty time, and -1 means there is no comma; both are rejected.
    const int firstComma = entry.indexOf(',');
    if (firstComma <= 0) {
        return QByteArray();
    }
    // The description is optional: "12,CONNECTED" ends the name at the line's end.
    int end = entry.indexOf(',', firstComma + 1);
    if (end < 0) {
        end = entry.size();
    }
    if (end == firstComma + 1) {
        return QByteArray();
    }
    // The time field must consist of digits only.
    for (int i = 0; i < firstComma; ++i) {
        if (entry.at(i) < '0' || entry.at(i) > '9') {
            return QByteArray();
        }
    }
    const QByteArray name = entry.mid(firstComma + 1, end - firstComma - 1);
    // "12,WAIT,,," gives "WAIT", while "12,Wait" gives an empty name, because only capital letters
    // and underscores pass.
    for (const char c : name) {
        if ((c < 'A' || c > 'Z') && c != '_') {
            return QByteArray();
        }
    }
    return name;
}

// A byte count; anything that is not an unsigned decimal number within 64 bits counts as 0.
quint64 byteCount(const QString &text)
{
    // A minus sign, any non-digit, or a value above 2^64-1 makes ok false, so the count becomes 0.
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

bool contains(const QByteArray &line, const char *text)
{
    return line.contains(text);
}

} // namespace

ManagementMessage parseManagementLine(const QByteArray &line)
{
    ManagementMessage message;
    // Trimming removes CR, LF and surrounding spaces, so the exact comparisons below match.
    const QByteArray text = line.trimmed();

    if (text.startsWith(harbolink::statePrefix)) {
        message.kind = ManagementMessage::State;
        message.state = stateName(text.mid(int(sizeof(harbolink::statePrefix)) - 1));
        return message;
    }
    // Only the whole trimmed line counts as the prompt, not a line that merely starts with it.
    if (text == managementPasswordPrompt) {
        message.kind = ManagementMessage::PasswordPrompt;
        return message;
    }
    for (const Marker &marker : managementMarkers) {
        if (text.startsWith(marker.text)) {
            message.kind = marker.kind;
            message.text = text.mid(int(qstrlen(marker.text))).trimmed();
            return message;
        }
    }
    if (text == "END") {
        message.kind = ManagementMessage::End;
        return message;
    }
    // A state line without the prefix, as in a multi-line reply, yields StateEntry.
    const QByteArray state = stateName(text);
    if (!state.isEmpty()) {
        message.kind = ManagementMessage::StateEntry;
        message.state = state;
        return message;
    }

    // Whatever the first 11 characters are, "a,b" after them is a byte count.
    // The whole line: a NUL byte in it ends nothing.
    const QStringList parts =
        QString::fromLatin1(text.constData(), text.size()).mid(byteCountPrefixLength).split(QLatin1Char(','));
    // For example, a tail "500,300" gives 500 received and 300 sent. A line shorter than the
    // prefix, or a tail with no comma or with two commas, leaves the default kind.
    if (parts.size() == 2) {
        message.kind = ManagementMessage::ByteCount;
        message.bytesReceived = byteCount(parts.at(0));
        message.bytesSent = byteCount(parts.at(1));
    }
    return message;
}

OutputMessage parseOutputLine(const QByteArray &line)
{
    OutputMessage message;
    // The substring tests are case-sensitive, so "Error" alone does not set endsSession. The flag
    // is set before classification, so it is kept on every kind, including ManagementListening.
    message.endsSession = contains(line, "ERROR:") || contains(line, "error") || contains(line, "AUTH_FAILED");

    static const QByteArray listeningMarkers[] = {QByteArray("MANAGEMENT: TCP Socket listening on "),
                                                  QByteArray("MANAGEMENT: unix domain socket listening on ")};
    for (const QByteArray &marker : listeningMarkers) {
        const int at = line.indexOf(marker);
        if (at >= 0) {
            message.kind = OutputMessage::ManagementListening;
            message.address = line.mid(at + marker.size()).trimmed();
            return message;
        }
    }

    // Order decides ties: a line holding both "AUTH_FAILED" and TLS wording is AuthFailed.
    // OtherError applies only when no specific kind matched.
    if (contains(line, "AUTH_FAILED")) {
        message.kind = OutputMessage::AuthFailed;
    } else if (contains(line, "TLS key negotiation failed") || contains(line, "TLS handshake failed")) {
        message.kind = OutputMessage::TlsFailed;
    } else if (contains(line, "RESOLVE: Cannot resolve host address")) {
        message.kind = OutputMessage::ResolveFailed;
    } else if (contains(line, "Network is unreachable") || contains(line, "No route to host")
               || contains(line, "Connection refused")) {
        message.kind = OutputMessage::Unreachable;
    } else if (contains(line, "Initialization Sequence Completed")) {
        message.kind = OutputMessage::TunnelUp;
    } else if (message.endsSession) {
        message.kind = OutputMessage::OtherError;
    }
    return message;
}

// Clamping to 1 keeps the limit positive, so room in feed is at least 1 for an empty partial.
LineAccumulator::LineAccumulator(int maxLineLength, QList<QByteArray> prompts)
    : limit(qMax(1, maxLineLength))
    , prompts(std::move(prompts))
{
}

QList<QByteArray> LineAccumulator::feed(const QByteArray &chunk)
{
    QList<QByteArray> lines;
    int start = 0;
    // Each pass handles the bytes up to the next '\n' or to the chunk's end. When no newline
    // remains, end equals the chunk size, start passes it and the loop stops, leaving the bytes in
    // partial.
    while (start < chunk.size()) {
        const int lineFeed = chunk.indexOf('\n', start);
        const bool complete = lineFeed >= 0;
        const int end = complete ? lineFeed : chunk.size();
        const int segmentLength = end - start;

        // The tail of an over-long line is discarded until its newline arrives, even across
        // chunks.
        if (dropping) {
            dropping = !complete;
        } else {
            // Never keep more than one byte beyond the limit, however long the line.
            const int room = limit + 1 - partial.size();
            partial.append(chunk.constData() + start, qMin(segmentLength, room));
            if (partial.size() > limit) {
                partial.truncate(limit);
                lines << std::exchange(partial, QByteArray());
                dropping = !complete;
            } else if (complete) {
                if (partial.endsWith('\r')) {
                    partial.chop(1);
                }
                lines << std::exchange(partial, QByteArray());
            }
        }
        start = end + 1;
    }
    // A prompt arrives without a newline while OpenVPN waits for input, so an exact match is
    // emitted now rather than waiting for a line end.
    if (!dropping && !partial.isEmpty() && prompts.contains(partial)) {
        lines << std::exchange(partial, QByteArray());
    }
    return lines;
}

// Returns the unterminated remainder, for instance when the stream ends. After a truncated line,
// partial is already empty, so clearing dropping only lets the next feed start a new line.
QByteArray LineAccumulator::takeRest()
{
    QByteArray rest = std::exchange(partial, QByteArray());
    dropping = false;
    if (rest.endsWith('\r')) {
        rest.chop(1);
    }
    return rest;
}

void LineAccumulator::clear()
{
    partial.clear();
    dropping = false;
}

} // namespace harbolink::tunnel
