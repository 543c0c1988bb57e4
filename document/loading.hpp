// What every document model of the readers shares: the outcome of a load
// and the scope that keeps the platform's parser usable on a thread.

#ifndef quorvex_loading_hpp
#define quorvex_loading_hpp

#include <string>

namespace quorvex::xml {

    //! Outcome of loading a document: what went wrong and where.
    struct LoadResult {
        bool ok = false;
        std::string file;   //!< the path as given
        int line = 0;       //!< 1-based line of the fault, 0 when unknown
        std::string reason; //!< the parser's or the system's description

        explicit operator bool() const { return ok; }
        //! "file:line: reason", for messages
        std::string message() const;
    };

    //! The reason of a load that ran out of memory.
    inline constexpr char outOfMemory[] = "out of memory";

    /*! Keeps the platform's parser usable on the calling thread for its
        lifetime (COM on Windows); declare it before any document.
    */
    class ThreadScope {
      public:
        ThreadScope();
        ~ThreadScope();
        ThreadScope(const ThreadScope&) = delete;
        ThreadScope& operator=(const ThreadScope&) = delete;
        bool ok() const { return ok_; }

      private:
        bool ok_ = false;
#ifdef _WIN32
        //! whether this scope initialised COM and so must uninitialise it
        bool initialised_ = false;
#endif
    };

}

#endif
