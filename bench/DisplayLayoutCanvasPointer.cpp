// A drag across the display layout canvas with 16 displays, offscreen: each pointer move
// projects the pointer, tries the 64 candidate mounts, writes the layout through the editor
// and, with the argument 1, repaints the canvas (0: the move alone). Goal: well under 1 ms
// per move.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutCanvas.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutEditor.hpp"
#include "tests/VeltrinRovoriApp/Support/ViewApplication.hpp"

namespace {

using namespace veltrin;

QApplication* canvasApplication() { return test_support::viewApplication("bench_DisplayLayoutCanvasPointer"); }

CalibrationLayout sixteenDisplays() {
    std::vector<CalibrationDisplay> displays;
    for (int i = 0; i < 16; ++i) {
        const double x = (i % 4) * 2560.0;
        const double y = (i / 4) * 1440.0;
        displays.push_back(CalibrationDisplay{"d" + std::to_string(i), "Monitor", {x, y, 2560, 1440}, i == 0});
    }
    return *CalibrationLayout::make(std::move(displays), {1280, 1480});
}

void BM_CanvasPointerMove(benchmark::State& state) {
    canvasApplication();
    CalibrationLayout bound = sixteenDisplays();
    DisplayLayoutEditor* editor = nullptr;
    DisplayLayoutEditor owner(bound, [&](const CalibrationLayout& l) {
        bound = l;
        if (editor != nullptr) editor->setBoundLayout(l);
    });
    editor = &owner;
    owner.resize(640, 560);
    owner.show();
    QCoreApplication::processEvents();
    DisplayLayoutCanvas* canvas = owner.canvas();
    const CalibrationPoint marker = canvas->markerCentre();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(marker.x, marker.y), QPointF(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &press);

    int step = 0;
    for (auto _ : state) {
        const double x = 10 + (step * 7) % (canvas->width() - 20);
        const double y = 10 + (step * 3) % (canvas->height() - 20);
        ++step;
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), QPointF(), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &move);
        if (state.range(0) != 0) canvas->repaint();
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(marker.x, marker.y), QPointF(), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &release);
}
BENCHMARK(BM_CanvasPointerMove)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
