/*
 * Plays a window's entrance and exit as Qt property animations on its position and opacity. Each
 * builds a parallel group of a fade and a movement, parented to the window, and starts it so that
 * it deletes itself when it stops. The optional `done` runs when the group finishes.
 */
#include "ui/window_effects.h"

#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QWidget>

namespace lanxi::ui {

namespace {

QPropertyAnimation* Move(QWidget* window, QPoint from, QPoint to, int ms) {
    auto* move = new QPropertyAnimation(window, "pos");
    move->setStartValue(from);
    move->setEndValue(to);
    move->setDuration(ms);
    return move;
}

// A linear fade over the time the steps would take.
QPropertyAnimation* Fade(QWidget* window, double from, double to, int steps, int msPerStep) {
    auto* fade = new QPropertyAnimation(window, "windowOpacity");
    fade->setStartValue(from);
    fade->setEndValue(to);
    fade->setDuration(steps * msPerStep);
    return fade;
}

void RunThen(QAbstractAnimation* animation, std::function<void()> done) {
    if (done) QObject::connect(animation, &QAbstractAnimation::finished, animation, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

void EntranceAnimation(QWidget* window, std::function<void()> done) {
    QPoint home = window->pos();
    // The window starts 80 pixels above its position, invisible.
    QPoint up = home - QPoint(0, 80);
    window->setWindowOpacity(0.0);
    window->move(up);

    auto* slide = new QSequentialAnimationGroup;
    // The first twelve pixels slowly, the rest at once, as if it landed.
    slide->addAnimation(Move(window, up, up + QPoint(0, 12), 12 * 8));
    slide->addAnimation(Move(window, up + QPoint(0, 12), home, 68));
    slide->addPause(50);
    // Five bounces of 2 px down and back, 20 ms each, 100 ms in all; with the pause, the slide
    // takes 314 ms.
    for (int i = 0; i < 5; ++i) {
        slide->addAnimation(Move(window, home, home + QPoint(0, 2), 10));
        slide->addAnimation(Move(window, home + QPoint(0, 2), home, 10));
    }

    auto* all = new QParallelAnimationGroup(window);
    // 55 steps of 10 ms is 550 ms, longer than the slide, so the group ends with the fade.
    all->addAnimation(Fade(window, 4.0 / 255.0, kWindowOpacity, 55, 10));
    all->addAnimation(slide);
    RunThen(all, [window, home, done = std::move(done)] {
        // The window ends at its exact start position and full opacity, whatever the animations
        // left.
        window->move(home);
        window->setWindowOpacity(kWindowOpacity);
        if (done) done();
    });
}

void ExitAnimation(QWidget* window, std::function<void()> done) {
    QPoint from = window->pos();
    auto* all = new QParallelAnimationGroup(window);
    // A fade over 250 ms and a 144 px drop over 288 ms; `done` runs after 288 ms.
    all->addAnimation(Fade(window, 192.0 / 255.0, 0.0, 25, 10));
    all->addAnimation(Move(window, from, from + QPoint(0, 144), 144 * 2));
    RunThen(all, std::move(done));
}

}  // namespace lanxi::ui
