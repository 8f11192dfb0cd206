// risuem-render: plays a recording as the window does and writes the
// result as a picture, an animated image, a video or a page. Needs no
// display.
#include "Check.h"
#include "Console.h"
#include "Driver.h"
#include "FileSaver.h"
#include "FrameSink.h"
#include "Options.h"
#include "TempFiles.h"

#include <QCoreApplication>
#include <QLocale>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The output holds the new content, but its folder could not be synced.
constexpr int WrittenNotSynced = 3;

QString reasonText(int reason)
{
    return QString::fromLocal8Bit(std::strerror(reason));
}

// Copies of the output's old content that earlier writes in place, cut
// short, left beside it: said, so that what they hold can be had back.
void sayCopiesLeft(const QString &output, Console &console)
{
    if (output == QLatin1String("-"))
        return;
    QStringList copies;
    for (const QByteArray &copy : FileSaver::copiesLeftBeside(bytesOfText(output)))
        copies << textOfBytes(copy);
    if (!copies.isEmpty())
        console.say(QStringLiteral("%1: a write cut short left its old content in %2")
                        .arg(output, copies.join(QStringLiteral(", "))));
}

// Stopped by a signal: nothing of the render is left behind, and the
// exit code tells which signal it was.
void stopped(int signal)
{
    Console::eraseNow();
    stopEncoderNow();
    removeLeftovers();
    ::_exit(128 + signal);
}

void handleSignals()
{
    // A video encoder that stops reading is told by the write that failed.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop = {};
    stop.sa_handler = stopped;
    sigemptyset(&stop.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &stop, nullptr);
}

// What --for chose, once the file is written: its format, the frame
// length (and a video's quality) the budget took, the size and the bytes
// against the budget kept.
QString placeChosen(const Plan &chosen)
{
    const QSize written = chosen.frame.size;
    struct stat st;
    const std::int64_t bytes = chosen.output != QLatin1String("-")
                                       && ::stat(bytesOfText(chosen.output).constData(), &st) == 0
                                   ? st.st_size
                                   : -1;
    QString text = QStringLiteral("for %1: %2").arg(QLatin1String(chosen.place->id), chosen.format->displayName());
    if (chosen.format->kind == FormatKind::Animation || chosen.format->kind == FormatKind::Video)
        text += QStringLiteral(", %1 ms frames").arg(chosen.frames.frameMs);
    if (chosen.format->kind == FormatKind::Video)
        text += QStringLiteral(", CRF %1").arg(chosen.quality);
    text += QStringLiteral(", %1\u00d7%2").arg(written.width()).arg(written.height());
    if (bytes >= 0)
        text += bytes < 1000000 ? QStringLiteral(", %1 kB").arg(double(bytes) / 1e3, 0, 'f', 1)
                                : QStringLiteral(", %1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
    // A --max-size under the place's budget is the one kept.
    if (chosen.maxSize)
        text += *chosen.maxSize == chosen.place->budget && chosen.place->budgetAs
                    ? QStringLiteral(" of %1").arg(QLatin1String(chosen.place->budgetAs))
                    : QStringLiteral(" of %1 bytes").arg(QLocale::c().toString(qlonglong(*chosen.maxSize)));
    return text;
}

int renderTo(const Plan &plan, const PointList &list, Console &console)
{
    sayCopiesLeft(plan.output, console);
    std::optional<OutputFile> output;
    try {
        output.emplace(plan.output);
        Plan chosen;
        const int problems = render(plan, list, output->device(), console, &chosen);
        output->commit();
        if (plan.place)
            console.say(placeChosen(chosen));
        return problems == 0 ? 0 : InputProblems;
    } catch (const OutputError &e) {
        console.say(output ? output->describe(e) : e.message());
        return UsageOrIoError;
    } catch (const CopyKept &e) { // not FileErrors: the output file passes them on as they are
        console.say(QStringLiteral("%1: %2: %3; its old content is kept in %4")
                        .arg(plan.output, e.message(), reasonText(e.reason()), textOfBytes(e.copy())));
        return UsageOrIoError;
    } catch (const FolderNotSynced &e) {
        console.say(QStringLiteral("%1 was written, but its folder could not be synced: %2")
                        .arg(plan.output, reasonText(e.reason())));
        return WrittenNotSynced;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    handleSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("risuem-render"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RISUEM_VERSION));
    Console console;
    try {
        // Every byte of every argument kept: file names need not be UTF-8.
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << textOfBytes(argv[i]);
        const Parsed<Options> options = parseOptions(arguments);
        if (!options.ok()) {
            console.say(options.error());
            return UsageOrIoError;
        }
        const Options &o = options.value();
        if (o.action == Options::Action::Help || o.action == Options::Action::Version
            || o.action == Options::Action::ListPlaces) {
            std::printf("%s", qPrintable(o.text));
            return 0;
        }
        if (o.action != Options::Action::Check && isTheRecording(o.input, o.output)) {
            console.say(QStringLiteral("%1 is the recording itself: give another output").arg(o.output));
            return UsageOrIoError;
        }
        PointList list;
        if (const std::optional<UsageError> failed = loadRecording(list, o.input)) {
            console.say(failed->message);
            return UsageOrIoError;
        }
        QStringList notices;
        const Parsed<Plan> plan = planFor(o, list, notices);
        for (const QString &notice : notices)
            console.say(notice);
        if (!plan.ok()) {
            console.say(plan.error());
            return UsageOrIoError;
        }
        if (plan.value().checking)
            return check(list, plan.value(), console) == 0 ? 0 : InputProblems;
        return renderTo(plan.value(), list, console);
    } catch (const std::bad_alloc &) {
        console.say(QStringLiteral("Out of memory"));
        return UsageOrIoError;
    } catch (const OutputError &e) { // --check, which has no output file
        console.say(e.message());
        return UsageOrIoError;
    } catch (const Failure &e) {
        console.say(e.message());
        return UsageOrIoError;
    } catch (const std::exception &e) {
        console.say(QString::fromUtf8(e.what()));
        return UsageOrIoError;
    }
}
