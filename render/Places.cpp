#include "Places.h"

#include <QFileInfo>
#include <QLocale>

#include <iterator>

namespace {

// Each row: where its figures come from and when they were read. Sites
// change these without notice; a row whose evidence is thin says so.
const Place Places[] = {
    // GitHub's "Attaching files" help page: images and GIFs up to 10 MB
    // in issues, pull requests and comments (video 10 MB, 100 MB on paid
    // plans). Read 2027-01-03, as quoted by users; the page itself was
    // not reached.
    {"github", "GitHub", "gif", 10'000'000, "10 MB"},
    // A README's images go through GitHub's image proxy (camo), whose
    // default length limit is 5 MB; pypi/warehouse#3552 (2018) gives the
    // default. Read 2027-01-03; GitHub does not publish its own setting,
    // so thin.
    {"github-readme", "GitHub README", "gif", 5'000'000, "5 MB"},
    // Discord without Nitro: 10 MiB, the figure this project was given.
    // Evidence conflicts (8 MB until 2023, 25 MB in 2023 by
    // discord/discord-api-docs#6058, 10 MB later, 20 MB by one 2026
    // report); Discord's help pages were not reached. Read 2027-01-03:
    // thin. It animates GIF and uploaded WebP, not APNG.
    {"discord", "Discord", "gif", 10'485'760, "10 MiB"},
    // Telegram turns a GIF into an MP4 anyway; its Bot API's
    // sendAnimation takes files of up to 50 MB (core.telegram.org/bots/api,
    // as quoted by teloxide-core 0.13). Read 2027-01-03. The apps take far
    // more; 50 MB is what a bot can pass on.
    {"telegram", "Telegram", "mp4", 50'000'000, "50 MB"},
    // mastodon.social turns a GIF into an MP4; its /api/v2/instance gives
    // video_size_limit 103809024 (99 MiB) and video_matrix_limit 8294400
    // pixels (3840x2160), as quoted in mastodon/mastodon#26709 (2023),
    // which also reports uploads over 68 MB failing. Read 2027-01-03.
    {"mastodon", "Mastodon", "mp4", 103'809'024, "99 MiB", 0, 8'294'400},
    // docs.x.com/x-api/media: image 5 MB, GIF 15 MB. Read 2027-01-03.
    // Older docs gave GIFs at most 1280x1080 and 350 frames; not found
    // in the current page, so not applied.
    {"x", "X", "gif", 15'000'000, "15 MB"},
    // Bluesky: images 1 MB (an animated GIF is sent as a video), video
    // MP4 up to 100 MB and 3 minutes since 2025-03-12 (Bluesky's
    // announcement, as quoted by users; ayrshare.com's media guidelines
    // agree, and add an aspect between 1:3 and 3:1). Read 2027-01-03.
    {"bluesky", "Bluesky", "mp4", 100'000'000, "100 MB", 0, 0, 180'000},
    // Slack takes large uploads but animates only small GIFs in a
    // message. Slack publishes no figure: about 2 MB is what Slack's
    // support told andyet/face.camp#34 (2018) for iOS previews; another
    // report says 1 MB (2017). Read 2027-01-03: thin.
    {"slack", "Slack", "gif", 2'000'000, "2 MB"},
    // Your own page: the replay page, which has no limit of its own.
    {"web", "Web page", "html"},
};

} // namespace

const Place *placesBegin()
{
    return std::begin(Places);
}

const Place *placesEnd()
{
    return std::end(Places);
}

const Place *placeNamed(const QString &id)
{
    for (const Place &p : Places)
        if (id == QLatin1String(p.id))
            return &p;
    return nullptr;
}

QString placeListing()
{
    QString text;
    for (const Place &p : Places)
        text += QStringLiteral("%1 %2 %3\n").arg(QLatin1String(p.id), QLatin1String(p.format)).arg(p.budget);
    return text;
}

QString placeFileName(const QString &input, const Place &place, const QString &extension)
{
    const QString base = input == QLatin1String("-") ? QStringLiteral("recording") : QFileInfo(input).completeBaseName();
    return QStringLiteral("%1-%2.%3").arg(base.isEmpty() ? QStringLiteral("recording") : base, QLatin1String(place.id),
                                         extension);
}

QString placeRefusal(const Place &place, std::int64_t maxSize)
{
    if (place.budget == 0 || maxSize <= place.budget)
        return {};
    return QStringLiteral("--max-size %1 is over what %2 takes, %3 (%4 bytes)")
        .arg(QLocale::c().toString(qlonglong(maxSize)), QLatin1String(place.displayName), QLatin1String(place.budgetAs),
             QLocale::c().toString(qlonglong(place.budget)));
}
