#pragma once

#include <QObject>
#include <QRunnable>
#include <QString>

#include <atomic>
#include <memory>

// One measurement job: runs the system ping command against one host in a pool thread and
// reports the average round-trip time.
class PingProcessor : public QObject, public QRunnable
{
    Q_OBJECT

public:
    // `cancelled`, when given and set while the job runs, ends its ping command at once; the job
    // then reports nothing.
    explicit PingProcessor(const QString &hostName, std::shared_ptr<const std::atomic_bool> cancelled = nullptr);
    ~PingProcessor() override;

    void run() override;

signals:
    void finished(QString host_name, QString host_ping);

private:
    QString hostName;
    std::shared_ptr<const std::atomic_bool> cancelled;
};
