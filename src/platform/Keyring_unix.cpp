#include "platform/Keyring.h"

#include <qt5keychain/keychain.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// The locks here are the standard library's rather than Qt's: Qt's own are invisible to the thread
// sanitizer, which then could not tell that what one thread hands the other is handed over safely.

namespace harbolink::platform {

namespace {

enum class Operation { Read, Write, Remove };

// What a job leaves for the caller who waits for it. The job may answer after the caller has given
// up, so both hold it.
struct Outcome {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    Keyring::Status status = Keyring::Status::Unavailable;
    QString secret;
};

struct Request {
    Operation operation = Operation::Read;
    QString service;
    QString key;
    QString secret;
    std::shared_ptr<Outcome> outcome;
};

// The keyring's jobs talk to the keyring asynchronously and answer through the event loop of the
// thread they belong to. They get a thread of their own, so that a caller can wait for one with a
// time limit without running the events of its own thread meanwhile: a nested event loop would let
// windows, network replies and timers act in the middle of the caller's work. The jobs run one at a
// time, in order, so a job that hangs holds up those behind it; `pending` counts the jobs that have
// not answered yet.
class JobThread
{
public:
    // The one thread of the process, started on first use; none without an application object or
    // once the application object is being destroyed.
    static JobThread *instance()
    {
        std::lock_guard<std::mutex> lock(guard);
        if (!current && !closed && QCoreApplication::instance()) {
            current = new JobThread;
            qAddPostRoutine(&JobThread::shutDown);
        }
        return current;
    }

    bool busy() const { return pending.load() > 0; }

    void start(Request request)
    {
        ++pending;
        {
            std::lock_guard<std::mutex> lock(queueGuard);
            queue.push_back(std::move(request));
        }
        QCoreApplication::postEvent(home, new QEvent(QEvent::User));
    }

private:
    // Lives in the job thread and takes the queued requests there.
    class Home : public QObject
    {
    public:
        explicit Home(JobThread *jobs)
            : jobs(jobs)
        {
        }

    protected:
        bool event(QEvent *event) override
        {
            if (event->type() == QEvent::User) {
                jobs->runQueued();
                return true;
            }
            return QObject::event(event);
        }

    private:
        JobThread *jobs;
    };

    JobThread()
        : home(new Home(this))
    {
        thread.setObjectName(QStringLiteral("keyring"));
        home->moveToThread(&thread);
        // Jobs still waiting when the thread ends go with their parent; their answers can no longer
        // arrive, since nothing runs the thread's event loop any more.
        QObject::connect(&thread, &QThread::finished, home, &QObject::deleteLater);
        thread.start();
    }

    // Runs in the job thread.
    void runQueued()
    {
        for (;;) {
            Request request;
            {
                std::lock_guard<std::mutex> lock(queueGuard);
                if (queue.empty()) {
                    return;
                }
                request = std::move(queue.front());
                queue.pop_front();
            }
            run(request);
        }
    }

    // Runs in the job thread.
    void run(const Request &request)
    {
        QKeychain::Job *job = nullptr;
        switch (request.operation) {
        case Operation::Read:
            job = new QKeychain::ReadPasswordJob(request.service, home);
            break;
        case Operation::Write: {
            auto *write = new QKeychain::WritePasswordJob(request.service, home);
            write->setTextData(request.secret);
            job = write;
            break;
        }
        case Operation::Remove:
            job = new QKeychain::DeletePasswordJob(request.service, home);
            break;
        }
        job->setKey(request.key);
        job->setAutoDelete(true);
        // Never a file of QtKeychain's own in place of the keyring: where there is no keyring, the
        // caller decides where the secret goes.
        job->setInsecureFallback(false);
        const Operation operation = request.operation;
        const std::shared_ptr<Outcome> outcome = request.outcome;
        QObject::connect(job, &QKeychain::Job::finished, home, [this, operation, outcome](QKeychain::Job *done) {
            Keyring::Status status = Keyring::Status::Unavailable;
            QString text;
            switch (done->error()) {
            case QKeychain::NoError:
                status = Keyring::Status::Done;
                if (operation == Operation::Read) {
                    text = static_cast<QKeychain::ReadPasswordJob *>(done)->textData();
                }
                break;
            case QKeychain::EntryNotFound:
                status = operation == Operation::Remove ? Keyring::Status::Done : Keyring::Status::NotFound;
                break;
            default:
                qDebug("Keyring: not available (%d: %s)", int(done->error()), qPrintable(done->errorString()));
                break;
            }
            // No longer pending before the caller learns the answer, so its next request finds the
            // keyring free.
            --pending;
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->done = true;
            outcome->status = status;
            outcome->secret = text;
            outcome->answered.notify_all();
        });
        job->start();
    }

    static void shutDown()
    {
        JobThread *ending = nullptr;
        {
            std::lock_guard<std::mutex> lock(guard);
            ending = current;
            current = nullptr;
            closed = true;
        }
        if (!ending) {
            return;
        }
        ending->thread.quit();
        if (ending->thread.wait(2000)) {
            delete ending;
        } else {
            // Stuck in a call that does not return: the process ends with the thread still there.
            qWarning("Keyring: the keyring thread did not end");
        }
    }

    QThread thread;
    Home *home;
    std::atomic<int> pending{0};
    std::mutex queueGuard;
    std::deque<Request> queue;

    static std::mutex guard;
    static JobThread *current;
    static bool closed;
};

std::mutex JobThread::guard;
JobThread *JobThread::current = nullptr;
bool JobThread::closed = false;

// Runs one operation and waits for its answer at most `timeoutMs`.
Keyring::Entry perform(Operation operation, const QString &service, const QString &key, const QString &secret,
                       int timeoutMs)
{
    // The callers of one process take turns: each waits for its own job alone.
    static std::mutex turn;
    std::lock_guard<std::mutex> turnLock(turn);

    JobThread *jobs = JobThread::instance();
    if (!jobs) {
        return {};
    }
    if (jobs->busy()) {
        qDebug("Keyring: not available (an earlier request is still unanswered)");
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto outcome = std::make_shared<Outcome>();
    jobs->start({operation, service, key, secret, outcome});

    std::unique_lock<std::mutex> lock(outcome->mutex);
    if (!outcome->answered.wait_until(lock, deadline, [&outcome] { return outcome->done; })) {
        qDebug("Keyring: not available (no answer within %d ms)", timeoutMs);
        return {};
    }
    return {outcome->status, outcome->secret};
}

} // namespace

Keyring::Keyring(const QString &service, int timeoutMs)
    : service(service)
    , timeoutMs(timeoutMs)
{
}

Keyring::Entry Keyring::read(const QString &key) const
{
    return perform(Operation::Read, service, key, QString(), timeoutMs);
}

Keyring::Status Keyring::write(const QString &key, const QString &secret) const
{
    return perform(Operation::Write, service, key, secret, timeoutMs).status;
}

Keyring::Status Keyring::remove(const QString &key) const
{
    return perform(Operation::Remove, service, key, QString(), timeoutMs).status;
}

} // namespace harbolink::platform
