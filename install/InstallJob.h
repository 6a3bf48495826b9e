#pragma once

#include <juce_core/juce_core.h>

#include "install/LoadCheck.h"

namespace install
{
/** Where an install job stands, as its worker reports it: facts only, no words for a
    person. The window words them where it shows them. */
struct JobProgress
{
    enum class Stage
    {
        downloading,
        /** The connection was lost; the download continues after `waitMs`. */
        waiting,
        placing,
        checking
    };

    Stage stage = Stage::downloading;
    /** The row's bar: 0 to 1. */
    double fraction = 0.0;
    juce::int64 receivedBytes = 0;
    /** 0 when the reply announced no length. */
    juce::int64 totalBytes = 0;
    int waitMs = 0;
};

/** What went wrong in a job. Decisions and the support log read `kind`; the facts beside
    it are what a sentence about it needs. */
struct JobFailure
{
    enum class Kind
    {
        none,
        cancelled,
        cantReach,
        cantWrite,
        interrupted,
        notOwned,
        /** The service refused with an error code of its own: `code`. */
        serviceCode,
        /** The service refused with an HTTP status and no code: `status`. */
        httpStatus,
        /** More bytes came than were announced. */
        tooLong,
        /** A continuation whose Content-Range is not the rest of the file. */
        contentRange,
        /** A transfer coding that is not taken. */
        transferCoding,
        /** A package over plain http with no digest to check it against. */
        noDigest,
        digestMismatch,
        /** The unpacking or the placement failed; `text` is its own message. */
        placement
    };

    Kind kind = Kind::none;
    juce::String code;
    int status = 0;
    juce::String text;
    /** What a person can do about it, in plain words, said after the sentence for the kind
        (a proxy that wants a password, a busy service, a server too slow); empty when the
        reply told nothing more. */
    juce::String reason;

    bool failed() const { return kind != Kind::none; }
    /** The package arrived, but it is not the one announced. */
    bool damaged() const;

    /** A short stable name for the support log: "digest mismatch", "content-range". */
    static const char* logName (Kind kind);
};

/** The end of an install job. A module that does not load leaves the job a success: the
    files are placed and the version recorded; `check` says what the check found. */
struct JobResult
{
    bool ok = false;
    /** "X-OSKEL-Version" of the download; empty when the service sent none. */
    juce::String version;
    JobFailure failure;
    bool checked = false;
    LoadCheck::Result check;

    bool loads() const { return ! checked || check.loads; }
};
} // namespace install
