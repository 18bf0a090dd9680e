#pragma once

#include <QString>
#include <QStringList>

// What the user typed into a search field, read as: words, "quoted phrases",
// a trailing * for a prefix, and -word or -"phrase" to exclude.
struct SearchQuery {
    struct Term {
        QString text;        // a word or a phrase, as typed
        bool phrase = false; // written in quotes
        bool prefix = false; // ended with *
        friend bool operator==(const Term&, const Term&) = default;
    };
    QList<Term> include;
    QList<Term> exclude;

    friend bool operator==(const SearchQuery&, const SearchQuery&) = default;

    static SearchQuery parse(const QString& text);

    // The FTS5 MATCH expression: every term in double quotes (so that no
    // operator, column filter or bracket the user types means anything), the
    // included ones joined by AND and the excluded ones after NOT. Empty when
    // nothing would be searched for: a query of exclusions only, or of terms
    // without a letter or digit, finds nothing rather than everything.
    QString toFts() const;

    // Whether `text` holds the query as typed, case aside: its included
    // terms in their order, one space apart, not as part of a longer word
    // (for parse_config the identifier itself, not parse_config_file). A
    // prefix term may go on.
    bool typedIn(const QString& text) const;
};
