#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <vector>

#include "account/AccountSnapshot.h"
#include "core/ReceiverGuard.h"
#include "install/InstallJob.h"
#include "install/Installer.h"
#include "products/Catalogue.h"
#include "products/Product.h"
#include "ui/main/TransferRate.h"

/** What the window knows of one product at one moment: what the disk said at the last
    read, what the service says, and where its install job stands. */
struct ProductState
{
    enum class Job
    {
        idle,
        queued,
        downloading,
        /** The connection was lost; the download continues at `waitUntilMs`. */
        waiting,
        placing,
        checking
    };

    products::Product product;

    // The disk, as the last `readDisk` found it: "" not installed, "?" unrecorded, else the version.
    juce::String installed;

    // The service.
    account::AccountStatus::State ownership = account::AccountStatus::loggedOut;
    juce::String latest;

    // The job.
    Job job = Job::idle;
    /** The bar: -1 while no job runs for the product, else the last fraction. */
    double progress = -1.0;
    juce::int64 receivedBytes = 0, totalBytes = 0;
    /** 0 until the rate is steady. */
    double bytesPerSecond = 0.0;
    /** Below 0 when not known. */
    double secondsLeft = -1.0;
    /** When a wait to continue ends, on the model's clock. */
    double waitUntilMs = 0.0;

    // How the product's last job ended; kept until its next job or a change of its bundle.
    install::JobFailure failure;
    bool checkFailed = false;
    /** After "it does not load: " when `checkFailed`: what the check found, as LoadCheck words it. */
    juce::String loadProblem;

    bool busy() const { return job != Job::idle; }
    bool running() const { return busy() && job != Job::queued; }
    /** A Cancel still does something: the product waits, or its package is on its way. */
    bool cancellable() const { return job == Job::queued || job == Job::downloading || job == Job::waiting; }
};

/** What happened to a job, for the status line: the window words it. */
struct JobNews
{
    enum class Kind
    {
        started,
        succeeded,
        failed,
        /** "Install all" found nothing to install. */
        nothingToDo,
        /** "Install all" without a catalogue to read. */
        noCatalogue
    };

    Kind kind = Kind::started;
    products::Product product;
    juce::String version;
    install::JobFailure failure;
    bool loads = true;
    juce::String loadProblem;

    /** On the last job of a run of several: how many were installed, and the names of
        those whose check found they do not load. */
    int runInstalled = 0;
    juce::StringArray runNotLoading;
};

/** The window's one model of the products: per product its disk, service and job state,
    and the install queue with the product installing now. Clicks and the installer's
    reports change it; the cards, the status line, the summary and the tabs observe it.

    The disk is never cached beyond one `readDisk`; the service's state is what the window
    last gave it. Message thread only: the installer's reports arrive there, and those
    that arrive after the model is gone are dropped. */
class ProductModel
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        /** One product's state changed; nothing else did. */
        virtual void productChanged (const ProductState&) {}
        /** The queue, the busy state, or what the disk or service say changed. */
        virtual void modelChanged() {}
        /** A job started or ended, or "Install all" had nothing to do. */
        virtual void jobNews (const JobNews&) {}
    };

    /** `credential` is asked at the moment each job starts. */
    ProductModel (install::Installer& installer, std::function<juce::var()> credential);
    ~ProductModel();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    // The inputs.
    /** Reads the installed registry once, and the bundles; a verdict whose bundle changed goes. */
    void readDisk();
    void setAccount (const account::AccountSnapshot& account);
    void setCatalogue (const products::CatalogueMap& catalogue, bool read);
    /** Tells the observers that the inputs were read anew. */
    void changed();

    // What a person asks for.
    /** Queues the product once, then starts what can start. */
    void enqueue (const juce::String& productId);
    /** Queues, in product order, every owned product whose catalogue version differs from
        the installed one; says so when there is nothing to do. */
    void installAll();
    /** Takes a queued product out of the queue, or ends the running one's download; the
        queue goes on. Nothing happens once the download is over or the product idle. */
    void cancel (const juce::String& productId);
    /** Starts the oldest queued job when the installer is idle. */
    void startNextInstall();

    // The views.
    const std::vector<ProductState>& products() const { return states; }
    const ProductState* find (const juce::String& productId) const;
    const juce::StringArray& queued() const { return installQueue; }
    const juce::String& currentInstallId() const { return currentId; }
    bool installerBusy() const { return installer.isBusy(); }
    bool isLoggedIn() const { return loggedIn; }
    juce::StringArray productIds() const;

    /** The milliseconds the rate is measured in; tests set their own clock. */
    std::function<double()> clock;

private:
    ProductState* findState (const juce::String& productId);
    void onProgress (const juce::String& productId, const install::JobProgress& progress);
    void onDone (const juce::String& productId, const install::JobResult& result);
    void notifyProduct (const ProductState& state);
    void notifyChanged();
    void notifyNews (const JobNews& news);

    install::Installer& installer;
    std::function<juce::var()> credential;
    std::vector<ProductState> states;
    juce::StringArray installQueue;
    juce::String currentId;
    bool loggedIn = false;
    bool catalogueRead = false;
    TransferRate rate;
    /** The run of jobs that began when the queue last left idle. */
    int runJobs = 0, runInstalled = 0;
    juce::StringArray runNotLoading;
    std::vector<Listener*> listeners;
    core::ReceiverGuard guard;

    JUCE_DECLARE_NON_COPYABLE (ProductModel)
};
