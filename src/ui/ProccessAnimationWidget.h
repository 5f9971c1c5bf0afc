#pragma once

#include <QWidget>

#include <memory>

class QMovie;

namespace Ui {
class ProccessAnimationWidget;
}

// Plays the client's busy animation, scaled to the widget's fixed 64 x 64 size. Every animation
// widget of the same size plays the same movie: its frames are decoded and scaled once for the
// whole client, and all of them show the same frame.
class ProccessAnimationWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ProccessAnimationWidget(QWidget *parent = nullptr);
    ~ProccessAnimationWidget() override;

private:
    // Released in reverse order: the movie first (the last widget that plays it deletes it), then
    // the form.
    std::unique_ptr<Ui::ProccessAnimationWidget> ui;
    std::shared_ptr<QMovie> movie;
};
