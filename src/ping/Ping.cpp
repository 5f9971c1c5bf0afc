#include "ping/Ping.h"

#include "ping/PingProcessor.h"
#include "ping/ThreadHandOver.h"
#include "platform/PingCommand.h"

#include <QThreadPool>

#include <memory>

Ping::Ping(QObject *parent)
    : QThread(parent)
    , cancelled(std::make_shared<std::atomic_bool>(false))
    , jobs(new QThreadPool(this))
{
    // Never the process-wide pool: Qt runs its own work there (host lookups, for one), and a
    // measurement of many silent servers would hold it for seconds.
    jobs->setMaxThreadCount(jobsInFlight);
}

Ping::~Ping()
{
    // A QThread destroyed while it runs takes the whole program down; the pool, destroyed with
    // this object, would wait for every queued job.
    stopAndWait();
}

void Ping::clearResults()
{
    abandonJobs();
    ++measurement;
    resultsReceived = 0;
    hosts.clear();
    pings.clear();
}

void Ping::startPinging(const QStringList &hostNames)
{
    abandonJobs();
    ++measurement;
    resultsReceived = 0;
    hosts.clear();
    pings.clear();
    stopRequested = false;
    cancelled = std::make_shared<std::atomic_bool>(false);
    hosts = hostNames;
    if (hosts.isEmpty()) {
        // Nothing to measure is measured at once; the caller hears it from the event loop, as always.
        const quint32 current = measurement;
        QMetaObject::invokeMethod(
            this,
            [this, current] {
                if (current == measurement)
                    emit pingComplited();
            },
            Qt::QueuedConnection);
        return;
    }
    start(QThread::InheritPriority);
}

void Ping::stopAndWait()
{
    abandonJobs();
    waitForJobs();
    // A host whose job never ran or whose command was cut short has no round-trip time. Results
    // of jobs that ended before the stop may still be on their way and replace this value.
    for (const QString &host : qAsConst(hosts)) {
        if (!pings.contains(host))
            pings.insert(host, QString::fromLatin1(harbolink::platform::noPingResult));
    }
}

bool Ping::waitForJobs(int msecs)
{
    return jobs->waitForDone(msecs);
}

PingTable Ping::pingTable() const
{
    return pings;
}

void Ping::pingGot(QString host_name, QString host_ping)
{
    pings.insert(host_name, host_ping);
    ++resultsReceived;
    if (resultsReceived == hosts.size())
        emit pingComplited();
}

void Ping::abandonJobs()
{
    // The coordinator reads the host list that the caller is about to replace: its hand-out is cut
    // short first (the hosts it did not reach get "999ms"), so no job is queued after the clear.
    stopRequested = true;
    wait();
    harbolink::ping::takeOver(this);
    cancelled->store(true);
    jobs->clear();
}

void Ping::run()
{
    const quint32 current = measurement;
    for (int i = 0; i < hosts.size(); ++i) {
        const QString &host = hosts.at(i);
        if (stopRequested) {
            pings.insert(host, QString::fromLatin1(harbolink::platform::noPingResult));
            continue;
        }
        auto job = std::make_unique<PingProcessor>(host, cancelled);
        connect(job.get(), &PingProcessor::finished, this, [this, current](QString host_name, QString host_ping) {
            harbolink::ping::takeOver(&harbolink::ping::resultsToken);
            if (current == measurement)
                pingGot(std::move(host_name), std::move(host_ping));
        });
        harbolink::ping::handOver(job.get());
        jobs->start(job.release());
    }
    harbolink::ping::handOver(this);
}
