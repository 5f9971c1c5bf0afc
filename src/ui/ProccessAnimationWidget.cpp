#include "ui/ProccessAnimationWidget.h"

#include "common/ResourcePaths.h"

#include "ui_ProccessAnimationWidget.h"

#include <QMovie>

#include <map>
#include <utility>

namespace {

// The movie that the animation widgets of one size play, while at least one of them exists. The
// widgets live on the GUI thread only.
std::shared_ptr<QMovie> sharedMovie(const QSize &size)
{
    static std::map<std::pair<int, int>, std::weak_ptr<QMovie>> movies;
    std::weak_ptr<QMovie> &entry = movies[{size.width(), size.height()}];
    if (std::shared_ptr<QMovie> playing = entry.lock()) {
        return playing;
    }
    // The format is detected from the data; the movie has no Qt parent, the widgets own it.
    auto movie = std::make_shared<QMovie>(QString::fromLatin1(harbolink::resources::busyAnimation), QByteArray());
    if (movie->isValid()) {
        // Every frame is decoded once at the picture's own size and kept scaled to the widget's:
        // a few kilobytes for the whole run instead of decoding the large picture on every frame.
        movie->setScaledSize(size);
        movie->setCacheMode(QMovie::CacheAll);
        entry = movie;
    }
    return movie;
}

} // namespace

ProccessAnimationWidget::ProccessAnimationWidget(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ProccessAnimationWidget>())
{
    ui->setupUi(this);

    movie = sharedMovie(size());
    if (movie->isValid()) {
        ui->labelAnimation->setMovie(movie.get());
        // The animation plays for the whole run, in every window, also while hidden; starting a
        // movie that already plays changes nothing.
        movie->start();
    } else {
        ui->labelAnimation->setText(tr("Ivalid gif!"));
    }
}

ProccessAnimationWidget::~ProccessAnimationWidget() = default;
