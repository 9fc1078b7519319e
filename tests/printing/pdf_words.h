/*
 * Runs poppler's pdftotext -bbox on a PDF and turns its XHTML output into pages of words, each
 * with a box in points. Read is the entry point: one regular expression picks up page sizes and
 * words in document order, entities are unescaped, and each page is then sorted into reading
 * order. Find looks a word up on one page. A tool that fails or hangs leaves Document::ok false.
 */
#pragma once

// Reading a printed PDF back word by word with poppler's pdftotext -bbox.

#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>

namespace pdf_words {

struct Word {
    QString text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // points from the page's top left
};

struct Page {
    double width = 0, height = 0;  // points
    QList<Word> words;
};

struct Document {
    bool ok = false;
    QString title;
    QList<Page> pages;
};

// &amp; is replaced last, so "&amp;lt;" ends as the text "&lt;" and not as "<".
inline QString Unescape(QString text)
{
    text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'");
    return text.replace("&amp;", "&");
}

// The page's words line by line from the top, each line from the left
// (pdftotext gives them by text blocks, a column at a time).
inline QList<Word> InReadingOrder(QList<Word> words)
{
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
        // Tops less than 0.5 pt apart count as one line and are ordered by left edge; stable_sort
        // keeps words that compare equal in the tool's order.
        if (std::abs(a.yMin - b.yMin) > 0.5)
            return a.yMin < b.yMin;
        return a.xMin < b.xMin;
    });
    return words;
}

inline Document Read(const QString& path)
{
    Document document;
    QProcess tool;
    tool.start("pdftotext", {"-bbox", path, "-"});
    // A run over 60 s, a crash or a non-zero exit returns a Document with ok false and no pages.
    if (!tool.waitForFinished(60'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return document;
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    static const QRegularExpression title("<title>(.*)</title>");
    static const QRegularExpression item(
        R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>)re");
    document.title = Unescape(title.match(html).captured(1));
    for (auto it = item.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Only the page alternative fills group 1, so such a match opens a new page; a word seen
        // before any page is dropped.
        if (!m.captured(1).isEmpty()) {
            document.pages.append(Page{m.captured(1).toDouble(), m.captured(2).toDouble(), {}});
        } else if (!document.pages.isEmpty()) {
            document.pages.last().words.append(Word{Unescape(m.captured(7)), m.captured(3).toDouble(),
                                                    m.captured(4).toDouble(), m.captured(5).toDouble(),
                                                    m.captured(6).toDouble()});
        }
    }
    for (Page& page : document.pages)
        page.words = InReadingOrder(page.words);
    document.ok = true;
    return document;
}

// Gives the first exact match in reading order, or null; the pointer stays valid only as long as
// the page does.
inline const Word* Find(const Page& page, const QString& text)
{
    for (const Word& word : page.words)
        if (word.text == text)
            return &word;
    return nullptr;
}

}  // namespace pdf_words
