#pragma once

// A mounted domain: the FUSE session, the threads that serve it, and the answers to the
// kernel's requests. Requests arrive on libfuse's worker threads, several at once. What the
// replica knows is answered there at once; a request that needs the extension hands its answer
// on to the extension's completion and frees the worker, so that requests waiting for the
// service never hold up those the replica can answer. Everything the kernel must forget after
// a change outside a request is told to it from the follower thread, never from a request's
// thread, where the kernel may hold the very folder the notice is about.

#define FUSE_USE_VERSION 35
#include <fuse3/fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "deadline.hpp"
#include "handle_table.hpp"
#include "kept_times.hpp"
#include "owed_removals.hpp"
#include "pending_files.hpp"
#include "replica.hpp"
#include "scheduler.hpp"
#include "steps.hpp"
#include "tq/platform/file_provider/fuse_host.hpp"

namespace tq::platform::file_provider {

class FuseHost::Mounted {
 public:
  using Inode = fuse::Inode;
  using Node = fuse::Node;
  using KernelNotice = fuse::KernelNotice;
  using KernelNotices = fuse::KernelNotices;
  // A document opened through the mount: the local copy's descriptor. The kernel may hand one
  // open file to several descriptors (a shell's redirection, dup, fork), each closed on its own;
  // the open file is released after the last.
  struct OpenFile {
    // `emptying`: opened truncating, or made by the open.
    OpenFile(Inode of, int descriptor, bool for_writing, bool emptying, std::uint64_t overtaken_saves)
        : inode(of),
          fd(descriptor),
          writable(for_writing),
          changing(emptying),
          emptied(emptying),
          overtaken_saves_at_open(overtaken_saves) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd); }

    const Inode inode;
    // Stays the same number while the local copy it reads is replaced (part_local_copy).
    const int fd;
    const bool writable;
    // The bytes were changed through it since it was opened or last closed (Node::changing_writers).
    std::atomic<bool> changing;
    // The last change made through it emptied the file, and nothing was written since: a close
    // then is the shell's handing on of a descriptor as often as the end of a save, so the
    // empty file waits for the release.
    std::atomic<bool> emptied;
    // Its last close handed nothing over for the reasons above, so its release does. A close
    // that failed leaves the bytes as never closed: they are not sent behind the program's back.
    std::atomic<bool> held_back = false;
    // The node's count of overtaken saves when it was opened (Node::overtaken_saves).
    const std::uint64_t overtaken_saves_at_open;
  };
  // A folder opened for listing: its entries when it was opened, so that offsets stay valid
  // while the folder changes.
  struct DirectoryListing {
    std::vector<fuse::Entry> entries;
  };

  Mounted(std::shared_ptr<ReplicatedExtension> extension, FuseHostSettings settings);
  ~Mounted();
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  // Mounts and starts the threads.
  std::optional<std::string> start();
  void unmount();
  void wait();

  void evict(const ItemIdentifier& identifier, ManagerCompletion completion);
  void signal();

  // Held while a request's synchronous part runs (fuse/operations.cpp), as every step of the
  // host is (fuse::Steps).
  [[nodiscard]] std::unique_lock<std::recursive_mutex> step() { return steps_.hold(); }

  // The kernel's requests (fuse/operations.cpp hands them over).
  void lookup(fuse_req_t request, fuse_ino_t folder, const char* name);
  void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
  void setattr(fuse_req_t request, fuse_ino_t inode, const struct stat& attributes, int to_set, fuse_file_info* file);
  void opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
  void readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info* file);
  void releasedir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
  void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
  void create(fuse_req_t request, fuse_ino_t folder, const char* name, mode_t mode, fuse_file_info* file);
  void read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info* file);
  void write(fuse_req_t request, fuse_ino_t inode, const char* bytes, std::size_t size, off_t offset,
             fuse_file_info* file);
  void flush(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
  void fsync(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
  void release(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
  void mkdir(fuse_req_t request, fuse_ino_t folder, const char* name);
  void unlink(fuse_req_t request, fuse_ino_t folder, const char* name);
  void rmdir(fuse_req_t request, fuse_ino_t folder, const char* name);
  void rename(fuse_req_t request, fuse_ino_t folder, const char* name, fuse_ino_t new_folder, const char* new_name,
              unsigned int flags);
  void statfs(fuse_req_t request);

 private:
  // What a step that may wait for the extension hands on: an errno, or none on success. It
  // runs once, on the thread the step ended on.
  using Done = std::function<void(std::optional<int>)>;
  using Found = std::function<void(std::expected<Node, int>)>;
  // Held by every call the extension has yet to answer: unmount() waits until none is left, so
  // that no answer arrives at a mount that is gone.
  class Waiting;
  std::shared_ptr<Waiting> waiting();
  void stop_waiting();
  // `answered`, bounded by `limit` (FuseHostSettings' deadlines) and by the mount's end.
  template <class T>
  fuse::Answered<T> within(std::chrono::milliseconds limit, fuse::Answered<T> answered) {
    return fuse::Deadline<T>::arm(scheduler_, cutoff_, limit, std::move(answered))->answer();
  }
  // `answered`, bounded by the mount's end only: what must learn the extension's real answer,
  // however late it comes.
  template <class T>
  fuse::Answered<T> until_answered(fuse::Answered<T> answered) {
    return fuse::Deadline<T>::unbounded(cutoff_, std::move(answered))->answer();
  }
  // `done`, called with ETIMEDOUT (logged as a failed `action` of `node`) once `limit` passes.
  Done replied_within(std::chrono::milliseconds limit, std::string action, const Node& node, Done done);
  // Whether the node left the tree while the extension worked on it (removed here, or gone
  // at the service): the extension's answer must not put it back.
  bool left_tree(Inode inode) const;
  // Whether the node left the tree with its record still attached: the service took its
  // document away (a colleague moved it to a folder the mount does not show, or trashed it).
  bool out_of_sight(Inode inode) const;
  // Whether another node in the tree shows `item`.
  bool shown_elsewhere(Inode inode, const Item& item) const;

  // Tree (mounted_tree.cpp).
  // Lists `folder` from the extension, unless it was listed and nothing was removed from it
  // here since (Replica::vacate).
  void with_listed(Inode folder, Done done);
  void with_child(Inode folder, std::string name, Found found);
  struct stat attributes_of(const Node& node) const;
  // The entry and attributes the kernel may keep for a while.
  fuse_entry_param entry_of(const Node& node) const;
  void reply_entry(fuse_req_t request, const Node& node);
  // `held`: a descriptor open on the node's local copy, whose size is answered.
  void reply_attributes(fuse_req_t request, const Node& node, std::optional<int> held = std::nullopt);

  // Contents (mounted_contents.cpp).
  std::filesystem::path local_copy_path(Inode inode) const;
  // The bytes a send of the node hands the extension: its pending record's, under a key no other
  // file ever takes, which outlive the mount. So a send the end of the mount cut short still
  // reads them, and the next mount's send of the same record takes up what it made; a local copy
  // goes with its mount. A node without a record, its local copy.
  std::filesystem::path bytes_to_send(Inode inode) const;
  void with_current_copy(fuse_req_t request, Inode inode, Done done);
  void take_download(const Node& node, std::expected<FetchedContents, Error> fetched);
  std::optional<int> keep_download(const Node& node, std::expected<FetchedContents, Error> fetched);
  // Answers every request waiting for the document's download.
  void finish_download(Inode inode, std::optional<int> error);
  void open_local_copy(fuse_req_t request, Inode inode, fuse_file_info file, bool was_current);
  // One send of a document's bytes at a time: a send asked for while one runs follows it, as
  // does one asked for while the record read back for the document is sent (follow_read_back).
  void send_contents(Inode inode, Done done);
  // A step that stands for the node's send (a creation's move to where the user put it): the
  // sends asked for until `ending_send` answers wait for it.
  void hold_sends(Inode inode);
  // Answers `done` for the node's send, then hands the record on and sends what asked meanwhile.
  Done ending_send(Inode inode, Done done);
  // Bytes a writer closed: sent, or, of a new file, held a moment first (creation_hold).
  void send_closed(Inode inode, Done done);
  void send_now(Inode inode, Done done);
  // The save of `node` was answered: its record ends, landed or set aside.
  void end_save(const Node& node, const WrittenItem& written, Done done);
  void send_new_item(const Node& current, std::optional<Url> contents, Done done);
  // A writer's close (or fsync): hands the bytes on, or holds them back while another writer
  // is changing them.
  void close_for_writing(Inode inode, OpenFile& open, Done done);
  // The bytes were changed through `open`.
  void changed_through(Inode inode, OpenFile& open);
  // A save from an open file that was open when someone else's save overtook one of the
  // node, and that changed the bytes since: refused as that save was, with the bytes written
  // since set aside. The errno. A writer that opened later and writes on the service's version
  // is not refused for it; nor is a close of such a file that changed nothing.
  int refuse_overtaken(const Node& node);
  // A writer let go of the file: bytes whose closes were held back are sent, once no writer
  // is changing them.
  void send_held_back(Inode inode);
  // The times a setattr() sets, kept on the node.
  void keep_times(const Node& node, const struct stat& attributes, int to_set);
  // The times set on the node, once its bytes are a version of the service's, kept for the
  // next mounts too.
  void keep_times_beyond_mount(Inode inode);
  // The node's local copy is a link to bytes a writer closed, which stay as they were closed:
  // before the next write it becomes a copy of its own (an empty file, `emptying`, when the
  // write cuts it to nothing first), which every descriptor open on it reads and writes from
  // then on. The errno when it cannot.
  std::optional<int> part_local_copy(Inode inode, bool emptying);
  // A new file, opened for writing.
  void make_file(fuse_req_t request, Inode folder, const std::string& name, fuse_file_info created);
  // `made`, under the name the service still gives a document a program moved to a temporary
  // name, takes that document over (Replica::hand_over).
  void take_over_held(Inode folder, const std::string& name, Inode made);

  // Edits (mounted_edits.cpp).
  void remove_child(Inode folder, std::string name, bool folder_expected, Done done);
  void remove_found(const Node& child, Done done);
  void rename_found(const Node& node, Inode new_folder, std::string new_name, unsigned int flags, Done done);
  void move_found(const Node& node, Inode new_folder, std::string new_name, Done done);
  // rename() of a file or folder not on the service over `target`.
  void replace_by_unsent(const Node& node, const Node& target, Inode new_folder, const std::string& new_name,
                         Done done);
  // A new file not offered yet, renamed over a document, becomes its next version
  // (Replica::take_place_of); false when it cannot, and nothing changed.
  bool save_through_rename(const Node& made, const Node& replaced);
  // Moves the item to `new_folder` from the folder the service has it in, which the node may
  // not show (a creation that landed where it was first offered, whose folder a remount may
  // not have listed). A program's request: a refusal is its errno.
  void move_sent(const Node& node, Inode new_folder, const std::string& new_name, Done done);
  // Why such a move was not made: the provider's refusal, or the host's own (the folder gone,
  // a move the item does not allow), and whether it was to change the item's folder.
  struct MoveRefusal {
    Error error;
    bool between_folders = false;
  };
  using Moved = std::function<void(std::optional<MoveRefusal>)>;
  // The same for a move the host makes on its own, which tells a refusal for a while from one
  // for good (fuse::refused_for_good).
  void send_move(const Node& node, Inode new_folder, const std::string& new_name, Moved moved);
  // Deletes at the service what a creation made after the file was removed here.
  void undo_creation(const Node& node, const Item& created);
  // Why the node may not be deleted (a folder not empty, an item that allows no deletion).
  void check_removable(const Node& node, Done done);
  // Takes the node out of the replica with its local copy and pending bytes; the node as it
  // was (Replica::detach).
  std::optional<Node> forget(Inode inode);
  void settle_once_read(Inode inode);
  // Removes the local copy of a node that left the tree, once no descriptor holds it open.
  void drop_copy_unless_open(Inode inode);

  // Answers that land after the user changed the file (mounted_landing.cpp).
  // The creation of `as_sent` landed: taken, carried to where the user has moved the file
  // since, or deleted again when the user removed it.
  void took_created(const Node& as_sent, const WrittenItem& written, Done done);
  // Holds the place a creation's document landed at for later creations there while the
  // document is moved on from it (PendingFiles::vacating), until the last copy is let go.
  class Vacating;
  std::shared_ptr<Vacating> vacating(const Item& landed);
  // The move made since the creation of `inode` landed as `landed` cannot be made at the
  // service but by copying: the node becomes a new file where it is, and `landed` is owed a
  // deletion once that file is there.
  void copy_to_its_place(Inode inode, const std::shared_ptr<const Item>& landed);
  static bool is_at(const Item& item, const fuse::Place& place);
  // `node` under the name the service gives `item`, which move_sent renames from.
  static Node on_service_at(const Node& node, const Item& item);
  // The creation of the node, offered where the file was before the user moved it, landed
  // there as `created`: moved on to where the node is, or copied there when the service moves
  // it only so, or owed while the service refuses the move for a while. What the file replaced
  // (waiting on the record `key`) is deleted once the document or its copy is there.
  // `leaving`: the place it landed at, held until then.
  void move_node_to_its_place(Inode inode, const std::shared_ptr<const Item>& created,
                              const std::optional<std::string>& key, std::shared_ptr<Vacating> leaving, Done done);
  // The same for the record `key`, which no node shows: it settles once the move is made.
  void move_to_its_place(const std::string& key, const std::shared_ptr<const Item>& created, const fuse::Place& place);
  // The move of the record `key`'s document to where the user put it ended with the document
  // as `moved`: the record settles, or the node that shows it meanwhile takes the document.
  void took_moved(const std::string& key, const std::shared_ptr<const Item>& moved);
  // The document such a move ended with shows where the service has it now.
  void show_moved(const std::shared_ptr<const Item>& moved);
  // The node attached to a record while it was sent takes `item`, which the record's creation
  // made at `sent_to`; whether the user has moved the node since (Replica::take_created).
  bool attached_takes(Inode inode, const std::shared_ptr<const Item>& item, const fuse::Place& sent_to);
  // Where the node is in the tree; none once it left it.
  std::optional<fuse::Place> place_of(Inode inode) const;
  // The same, under the name a program gave the node, which the provider may show apart
  // (Node::kept_name).
  std::optional<fuse::Place> given_place_of(Inode inode) const;
  void copy_waiting(const std::string& key, const std::shared_ptr<const Item>& landed);
  // `landed`, made where the bytes of `key` were before a copy, is deleted once they land.
  void owe_once_copied(const Item& landed, const std::string& key);

  // Moves owed after a landed creation (mounted_owed_moves.cpp).
  // The move of the node to where the user put it, after its creation landed as `landed`,
  // failed: false, and nothing changed, when that is for good.
  bool keep_move_owed(Inode inode, const Item& landed, const Error& refusal);
  // The node that shows `item` now: `inode`, unless a file took its place while its move ran
  // (a save through a temporary name), which owes that move in its stead.
  Inode holder_of(Inode inode, const Item& item) const;
  // Makes the move from `from` the node's record owes, then sends what was written since the
  // creation.
  void make_owed_move(const Node& node, const fuse::Place& from, Done done);
  // The node's owed move ended: what was written since the creation is sent, else the record
  // settles, and what the file replaced, which waited for it, is deleted.
  void after_owed_move(Inode inode, Done done);
  // The move of the node to where the user put it, as `item`, was refused for good: it shows
  // where the service holds it, and what its record `key` replaced there shows again.
  void move_refused(Inode inode, const std::shared_ptr<const Item>& item, const std::optional<std::string>& key,
                    const Error& refusal);
  // The node shows `item` where the service holds it.
  void show_where_it_is(Inode inode, const std::shared_ptr<const Item>& item);
  // Makes the move the record owes, which no node need show: after a remount, no listing of
  // the document's folder may come.
  void send_owed_move(const fuse::PendingFile& file);
  // The record no longer owes a move, its document being `item`: its bytes go to it as an edit.
  // `given`: the place the user gave the file.
  void owed_move_ended(const std::string& key, const std::shared_ptr<const Item>& item, const fuse::Place& given);
  // A listing shows the document of the record `file`, just attached to `inode`, where the
  // service still holds it: the node shows it where the user put it instead. Whether it does.
  bool show_where_owed(Inode inode, const fuse::PendingFile& file);

  // What each outcome of unsent bytes settles (mounted_outcomes.cpp).
  // The file whose pending bytes were `key` reached the service: what it replaced is deleted
  // there (delete_replaced), or nothing when it replaced nothing.
  void landed_over(Inode node, const std::optional<std::string>& key, Done done);
  // The pending file `key` reached the service as `by`, or was removed here: whether it
  // replaced anything, whose deletion is now due. `given`: the place the user gave it, where no
  // node shows `by`.
  bool release_replaced(const std::string& key, const std::optional<ItemIdentifier>& by,
                        const std::optional<fuse::Place>& given = std::nullopt);
  // `replaced`, a file not on the service, was itself replaced by `by`: what it was to replace
  // is deleted once `by` is there (at once when it is).
  void pass_on_replaced(const Node& replaced, Inode by);
  // The pending file `key`, if any, was refused for good and its bytes set aside: `refused`,
  // the node that showed it, shows the service's version again when it is a document, and
  // leaves the name of the documents it was to replace, which are the user's again and show
  // where they were. A new file stays where it is, so that the user may act on the refusal.
  void set_aside(const std::optional<std::string>& key, std::optional<Inode> refused);
  // The pending file `key` will not stand where it replaced documents (refused for good, or
  // its move there): they are the user's again and show where they were; `refused`, the node
  // that showed the file there, leaves their name.
  void give_back_replaced(const std::string& key, const std::optional<Node>& refused);
  void show_replaced_again(const fuse::OwedRemoval& removal);
  // A file that took the place of a document whose own bytes are not on the service yet: those
  // bytes are overtaken by its, sent once no send of the document is in flight (`ready`: no
  // writer is changing them; else its close sends them).
  struct Successor {
    Inode inode = 0;
    bool ready = false;
  };
  void supersede(Inode replaced, Successor successor);
  void hand_on(Inode replaced, Successor successor);
  // Whether the node's place, and the save of its document in flight, was taken by another
  // node (supersede).
  bool handed_on(const Node& node) const;
  // A save whose place another took landed as `written`: that one's bytes follow its version.
  void follow_landed(const WrittenItem& written);
  // At mount: deletions owed once a pending file lands, whose record is gone.
  void release_settled_replacements();

  // Deletions owed to the service (mounted_owed.cpp).
  // Sends the bytes at `contents` as the version of `fields`' document after `base`; every save
  // of a document goes this way, so that a deletion owed for it waits for the version it makes.
  void send_save(FrameworkItemFields fields, ItemVersion base, Url contents,
                 fuse::Answered<std::expected<WrittenItem, Error>> answered);
  // `node` took the place of `replaced`, which is on the service: it leaves the tree now, and
  // the service once `node` is there under its name (at once when it is there already).
  void replace_once_sent(Inode node, const Node& replaced);
  // A file not on the service yet came to stand under its name (made there, or moved there):
  // a replaced document's deletion owed there waits for it as well (OwedRemovals::taken_over).
  void take_over_replaced(Inode inode);
  // A document whose deletion is owed stays on the service, `why`: someone changed it there
  // since, or the service refuses its deletion for good. It is owed nothing, and shows where the
  // service has it (`kept`, when known), beside the file that replaced it.
  void keep_replaced(const fuse::OwedRemoval& removal, const std::shared_ptr<const Item>& kept, const std::string& why);
  // What `node` replaced is deleted from the service, now that `node` is there; then the node
  // takes the name the user gave it, where the provider named it apart from the replaced one.
  void delete_replaced(Inode node, Done done);
  // Deletes from the service what replacements owe now, then runs `then`; what the service
  // refuses for a while stays owed and hidden, and is tried again later.
  void delete_owed(std::function<void()> then);
  void delete_each_owed(std::vector<fuse::OwedRemoval> removals, std::function<void()> then);
  // `current`: the document as the service holds it now, when known.
  void delete_owed_version(fuse::OwedRemoval removal, std::shared_ptr<const Item> current, std::function<void()> next);
  // Each outcome ends the owed deletion but a refusal for a while: made, or the document gone,
  // it is done; refused for good, the document is kept (keep_replaced); else it is tried again.
  void owed_deletion_answered(const fuse::OwedRemoval& removal, const std::shared_ptr<const Item>& current,
                              const std::optional<Error>& refused, const std::function<void()>& next);
  // Deletes `items` one after the other, then runs `then`; a failure is logged, and the item
  // stays on the service.
  void delete_each(std::vector<Node> items, std::function<void()> then);
  // Deletes an item the user removed here, without a request waiting for it.
  void delete_in_background(const Node& node);

  // Pending files (mounted_pending.cpp).
  // Counts a send while it runs, so that unmounting can wait for it a while.
  class SendInFlight {
   public:
    explicit SendInFlight(Mounted& mounted);
    ~SendInFlight();
    SendInFlight(const SendInFlight&) = delete;
    SendInFlight& operator=(const SendInFlight&) = delete;

   private:
    Mounted& mounted_;
  };
  std::shared_ptr<SendInFlight> send_in_flight() { return std::make_shared<SendInFlight>(*this); }
  // The local copy is about to be written (`emptying`: cut to nothing first): its bytes are
  // kept until they are taken. The errno of the disk when that cannot be recorded; the write
  // must then not be made.
  std::optional<int> keep_pending(Inode inode, bool emptying = false);
  // The local copy was written: it is dirty, and its times move.
  void mark_written(Inode inode);
  // A writer closed the local copy: its bytes may be sent. The errno of the disk when that
  // cannot be recorded.
  std::optional<int> close_pending(Inode inode);
  // Both at once, for bytes already in the local copy that no writer holds open.
  std::optional<int> keep_closed_pending(Inode inode);
  // The extension took the bytes of the copy after `writes` writes.
  void sent(Inode inode, std::uint64_t writes, const WrittenItem& written);
  // The node's record landed as `version` of `item`: the bytes of it no close reported before
  // go, and the record of the writes after its close, if any, takes its place; whether one did.
  bool landed_from(Inode inode, const ItemIdentifier& item, const std::vector<std::uint8_t>& version);
  // The follower computes its next wake-up afresh: a send or deletion was given a new time.
  void reschedule();
  // When the follower next has a send or an owed deletion to retry.
  std::optional<fuse::Clock::time_point> next_retry() const;
  // The errno of a failed `action` ("save", "create"), whose bytes are sent again later or set
  // aside.
  int failed_send(const Node& node, std::string_view action, const Error& error);
  // Lists the pending files read back that belong in `folder`.
  void attach_pending(Inode folder);
  void retry_pending();
  void send_waiting(const fuse::PendingFile& file);
  void failed_waiting(const std::string& key, const Error& error);
  void took_waiting(const fuse::PendingFile& file, const WrittenItem& written);
  // The send of the record `key` read back at mount ended: the sends asked for meanwhile by
  // the node that shows it go now, with what was written since.
  void follow_read_back(const std::string& key);
  void wait_for_sends();
  void log_pending(const std::string& when);

  // Creations of files removed here (mounted_withdrawn.cpp).
  // Offers the withdrawn creation once more where it was first offered, ending the upload the
  // provider holds for that place, and deletes what it makes.
  void withdraw_creation(const fuse::PendingFile& file);
  // The withdrawn creation `key` was answered: what it made is deleted, or it is offered again later.
  void withdrawal_answered(const std::string& key, const fuse::Place& place,
                           const std::expected<WrittenItem, Error>& written);
  void withdrawal_landed(const std::string& key, const fuse::Place& place, const Item& created);
  // An owed deletion was answered (`refused`, or made, or no longer owed): when it deletes what
  // a withdrawn creation made, that withdrawal ends, or is refused for a while; the creations
  // waiting for the place the document held (OwedRemovals::holds) go on, or fail for a while.
  void holder_deletion_answered(const fuse::OwedRemoval& removal, const std::optional<Error>& refused);
  // The withdrawn creation `key` is ended: what waits for `place` goes on.
  void end_withdrawal(const std::string& key, const fuse::Place& place);
  // Something that held `place` let it go: what waits for it goes on once nothing else holds it.
  void place_let_go(const fuse::Place& place);
  // Whether a creation at `place`, of the pending file `key` (none: not recorded), waits: for
  // the creations that hold it (PendingFiles::held_for), or for the deletion of a document
  // still there (OwedRemovals::holds).
  bool place_held(const std::optional<std::string>& key, const fuse::Place& place) const;
  // The service refused for a while to end a creation that holds `place` (withdrawn, or moved
  // away), or to delete a document still there: what waits there fails now, and what comes to
  // wait there fails at once until nothing holds the place.
  void holder_refused(const fuse::Place& place, const Error& refusal);
  // A new creation at `place`, of the pending file `key` (none: not recorded), which waits for
  // the creations that hold the place (PendingFiles::held_for): `then` once none does, or
  // `refused` when the service refuses to end one meanwhile (a failure that
  // passes, so that the creation's bytes stay pending). One of the two runs, once.
  struct WaitingForPlace {
    fuse::Place place;
    std::optional<std::string> key;
    std::function<void()> then;
    std::function<void(const Error&)> refused;
  };
  // Runs `waiter.then` at once when nothing holds its place, and `waiter.refused` at once when
  // the service refused the last offer or deletion of what holds it.
  void when_place_free(WaitingForPlace waiter);
  // The waiters at `place`, taken out of the list; called under withdrawals_mutex_.
  std::vector<WaitingForPlace> take_waiters_at(const fuse::Place& place);
  // Runs the waiters whose place nothing holds any longer, and forgets the refusals there.
  void wake_waiters_for_places();
  bool stopping();

  // Following the working set and telling the kernel (mounted_follow.cpp).
  void follow_changes();
  void enumerate_working_set();
  // Asks the extension afresh for each item a pass left alone (Replica::take_stale).
  void refresh_stale();
  void relist_everything();
  // Lists `folder` afresh from the extension.
  void list_again(Inode folder);
  void tell_kernel(KernelNotices notices);
  void deliver_notices();

  std::shared_ptr<ReplicatedExtension> extension_;
  FuseHostSettings settings_;
  // Held by each step that reads or changes the records below, so that the steps of the
  // kernel's requests, the extension's answers, the follower and the scheduler never interleave.
  fuse::Steps steps_;
  // This mount's own folder of local copies, set by start() (prepare_replica_folder).
  std::filesystem::path contents_folder_;
  fuse::KeptTimes kept_times_;
  fuse::Replica replica_;
  fuse_session* session_ = nullptr;
  std::thread loop_;
  std::thread follower_;

  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  bool loop_ended_ = false;          // guarded by state_mutex_
  bool stopping_ = false;            // guarded by state_mutex_
  bool signalled_ = false;           // guarded by state_mutex_
  KernelNotices pending_notices_;    // guarded by state_mutex_
  std::size_t waiting_count_ = 0;    // guarded by state_mutex_
  int sends_in_flight_ = 0;          // guarded by state_mutex_
  bool sends_rescheduled_ = false;   // guarded by state_mutex_: a failed send set a new time
  std::optional<SyncAnchor> anchor_;  // used by the follower thread only
  fuse::Cutoff cutoff_;

  fuse::HandleTable<OpenFile> open_files_;
  fuse::HandleTable<DirectoryListing> listings_;

  // One download at a time per document; later openers wait for it.
  struct Download {
    Mounted* mounted = nullptr;
    std::mutex mutex;
    bool answered = false;                 // guarded by mutex
    std::shared_ptr<Progress> progress;    // set under mutex before the opener's interrupt is armed
    // The requests waiting, the first one the opener whose interrupt cancels the download.
    std::vector<std::pair<fuse_req_t, Done>> waiters;  // guarded by fetch_mutex_
  };
  static void interrupt_download(fuse_req_t request, void* download);
  std::mutex fetch_mutex_;
  std::map<Inode, std::shared_ptr<Download>> downloads_;  // guarded by fetch_mutex_
  // Held while a local copy is replaced by downloaded bytes, and while it is opened or resized
  // for writing and the write counted: so a download that lands checks, and a writer makes,
  // one order of the two (Node::writes).
  std::mutex copies_mutex_;
  fuse::Scheduler scheduler_{steps_};

  fuse::PendingFiles pending_;
  mutable std::mutex sends_mutex_;
  // The documents being sent, with what asked for a send meanwhile.
  std::map<Inode, std::vector<Done>> sends_;  // guarded by sends_mutex_
  // Sends in flight whose document's place another file took, with that file (supersede).
  std::map<Inode, Successor> successors_;  // guarded by sends_mutex_
  // Records of nodes forgotten while their send read the bytes: they go when it ends.
  std::map<Inode, std::string> settled_while_sent_;  // guarded by sends_mutex_
  // Sends asked for while a record read back was sent, by its key, with the node that asked.
  std::map<std::string, std::vector<std::pair<Inode, Done>>> behind_read_back_;  // guarded by sends_mutex_
  fuse::OwedRemovals owed_;
  std::mutex withdrawals_mutex_;
  // New creations waiting for the creations that hold their place to end.
  std::vector<WaitingForPlace> waiting_for_places_;  // guarded by withdrawals_mutex_
  // The last refusal to end a creation that holds a place, by place, until nothing holds it.
  std::map<fuse::Place, Error> last_refusals_;  // guarded by withdrawals_mutex_
};

// The type of a file by its name's extension, data when it has none.
ContentType content_type_for_name(const std::string& name);

}  // namespace tq::platform::file_provider
