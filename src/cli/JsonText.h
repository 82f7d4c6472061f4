// JSON text for names read from caches, which may hold any UTF-16 unit, unpaired surrogates
// included: those are written as \u escapes so that the name comes back exactly as stored.
#pragma once

#include <QByteArray>
#include <QString>

QByteArray jsonString(const QString& text);

// The version of list's JSON, written in every line; it changes when a field changes meaning.
constexpr int JsonSchemaVersion = 2;
