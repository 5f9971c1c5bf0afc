#pragma once

#include "records/ServiceRecords.h"

#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

class QThreadPool;

// Measures the round-trip time to every server: the coordinator thread hands one PingProcessor
// job per host to the probe's own thread pool; the results are collected on the main thread.
class Ping : public QThread
{
    Q_OBJECT

public:
    // Ping commands in flight at once. A job only waits for its command, so the pool is sized for
    // waiting, not for the number of processors: a list of a hundred servers takes a few rounds.
    static constexpr int jobsInFlight = 32;

    explicit Ping(QObject *parent = nullptr);
    ~Ping() override;

    void clearResults();
    void startPinging(const QStringList &hostNames);
    // Ends the measurement at once: jobs not yet started never start, running ping commands are
    // killed, and every host without a result gets "999ms". Returns when no job runs any more.
    void stopAndWait();
    PingTable pingTable() const;

    // Blocks until every job handed out so far has ended, or msecs have passed (-1: no limit).
    bool waitForJobs(int msecs = -1);

signals:
    void pingComplited();

public slots:
    void pingGot(QString host_name, QString host_ping);

protected:
    void run() override;

private:
    // Ends the hand-out and drops the jobs of the current measurement: those still queued are
    // removed, those running are asked to end their command. Does not wait for them.
    void abandonJobs();

    PingTable pings;
    QStringList hosts;
    std::atomic_bool stopRequested{false};
    qint32 resultsReceived = 0;
    // Numbers the measurements, so that results still arriving from jobs of an earlier one are not
    // counted in the current one. Changed on the main thread only while no hand-out runs.
    quint32 measurement = 0;
    // Set when the jobs of the current measurement are dropped; each job holds it.
    std::shared_ptr<std::atomic_bool> cancelled;
    QThreadPool *jobs = nullptr;
};
