#include "ping/PingProcessor.h"

#include "ping/ThreadHandOver.h"
#include "platform/PingCommand.h"

PingProcessor::PingProcessor(const QString &host, std::shared_ptr<const std::atomic_bool> cancelled)
    : hostName(host)
    , cancelled(std::move(cancelled))
{
}

PingProcessor::~PingProcessor() = default;

void PingProcessor::run()
{
    harbolink::ping::takeOver(this);
    const QString result = harbolink::platform::measurePing(hostName, cancelled.get());
    // A command cut short measured nothing; whoever cancelled it has dropped the measurement.
    if (cancelled && cancelled->load())
        return;
    harbolink::ping::handOver(&harbolink::ping::resultsToken);
    emit finished(hostName, result);
}
