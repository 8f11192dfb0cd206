// Normalising never crashes; the buffer it leaves has CR and LF only as
// CR LF pairs and no NUL, and the list's index agrees with a plain split.
#include "PointList.h"

#include <QByteArrayList>

#include <algorithm>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    PointList list;
    list.Add("seed");
    list.SetText(raw);
    const QByteArray &text = list.Text();

    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0')
            std::abort();
        if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            std::abort();
        if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
            std::abort();
    }
    if (text != PointList::normalise(raw))
        std::abort();

    QByteArrayList pieces = text.split('\n');
    if (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    if (list.Count() != pieces.size())
        std::abort();
    for (int i = 0; i < list.Count(); ++i) {
        QByteArray piece = pieces[i];
        if (piece.endsWith('\r'))
            piece.chop(1);
        if (list.Line(i) != QByteArrayView(piece).first(std::min<qsizetype>(piece.size(), PointList::MaxLineLength)))
            std::abort();
    }
    // Adding after any text keeps the index in step.
    list.Add("7");
    if (list.Line(list.Count() - 1) != QByteArrayView("7"))
        std::abort();
    return 0;
}
