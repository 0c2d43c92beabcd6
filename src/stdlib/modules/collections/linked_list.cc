// Linked list: constructor and method table.
#include "stdlib/modules/collections/frame.h"
#include "stdlib/modules/collections/results.h"
#include "value/containers/wrappers.h"
#include "value/snapshot.h"

namespace morvith::stdlib::collections {

namespace engines = value::containers;
using value::MakeRef;

// Installs the linked list as a constructor and a method table whose bodies check argument types
// and then call the engine. Unlike the enhanced containers, the bodies take no lock on their own
// engine: that is left to the adapter behind Method. Methods that add answer the receiver so that
// calls chain, while removals and lookups answer what the engine returns. Arrays passed in by the
// script are read through a stable view.
void InstallLinkedList(Builder& b) {
  using L = engines::LinkedList;
  b.Constructor("new_linked_list", "Creates and returns a new empty doubly-linked list",
                [](Args args) -> Value {
                  // NoArgs answers null when the call is fine, so anything else is the Error to
                  // hand back, and no list is built.
                  Value err = NoArgs(args, "new_linked_list");
                  if (!err.isNull()) return err;
                  return Value(MakeRef<value::LinkedList>(L::NewLinkedList()));
                });

  b.Methods<value::LinkedList>("LINKED_LIST", "LinkedList")
      .Method("add_first", "receiver, value",
              [](const Value& self, L& l, Args args) -> Value {
                l.AddFirst(args[1]);
                return self;
              })
      .Method("add_last", "receiver, value",
              [](const Value& self, L& l, Args args) -> Value {
                l.AddLast(args[1]);
                return self;
              })
      .Method("add_at", "receiver, index, value",
              [](const Value& self, L& l, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                // AddAt decides whether the index fits, and its Error must not be lost behind the
                // receiver. Adding 7 at index 0 arrives as args[1] = 0 and args[2] = 7, with the
                // list itself in args[0].
                Value r = l.AddAt(args[1].asInteger(), args[2]);
                return r.isError() ? r : self;
              })
      .Method("remove_first", "receiver", [](const Value&, L& l, Args) { return l.RemoveFirst(); })
      .Method("remove_last", "receiver", [](const Value&, L& l, Args) { return l.RemoveLast(); })
      .Method("remove_at", "receiver, index",
              [](const Value&, L& l, Args args) -> Value {
                // asInteger is reached only after this test; an Integer outside the list is left
                // for the engine to answer.
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                return l.RemoveAt(args[1].asInteger());
              })
      .Method("get", "receiver, index",
              [](const Value&, L& l, Args args) -> Value {
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                return l.Get(args[1].asInteger());
              })
      .Method("index_of", "receiver, value",
              [](const Value&, L& l, Args args) { return IntegerResult(l.IndexOf(args[1])); })
      .BasicMethods()
      .Method("add_all_first", "receiver, array",
              [](const Value& self, L& l, Args args) -> Value {
                // `as` gives null for a value of another kind, so the test must come before the
                // pointer is dereferenced below.
                const value::Array* a = args[1].as<value::Array>();
                if (!a) return RuntimeError(RequiresArray("add_all_first"));
                // Where the adapter holds the list's task lock, the array is made stable inside
                // it, so the list stays locked from that step until the last item is added.
                value::WithStableArray(*a,
                                       [&](const value::Array& items) { l.AddAllFirst(items); });
                return self;
              })
      .Method("add_all_last", "receiver, array",
              [](const Value& self, L& l, Args args) -> Value {
                const value::Array* a = args[1].as<value::Array>();
                if (!a) return RuntimeError(RequiresArray("add_all_last"));
                value::WithStableArray(*a, [&](const value::Array& items) { l.AddAllLast(items); });
                return self;
              })
      .Method("add_all_at", "receiver, index, array",
              [](const Value& self, L& l, Args args) -> Value {
                // The index is tested before the array, so when both are wrong the message names
                // the index.
                if (!args[1].isInteger()) return RuntimeError(MustBeInteger("index"));
                const value::Array* a = args[2].as<value::Array>();
                if (!a) return RuntimeError(RequiresArray("add_all_at"));
                // The lambda's result travels out through WithStableArray, which lets an Error
                // from AddAllAt reach the check below. `items` is meant for use inside the lambda
                // only and must not be kept.
                Value r = value::WithStableArray(*a, [&](const value::Array& items) {
                  return l.AddAllAt(args[1].asInteger(), items);
                });
                return r.isError() ? r : self;
              })
      .Method("remove_range", "receiver, start, end", [](const Value&, L& l, Args args) -> Value {
        // Start is tested before end, so two wrong bounds report "start". Whether the two form a
        // valid range is for RemoveRange to decide, and its answer is returned as it is.
        if (!args[1].isInteger()) return RuntimeError(MustBeInteger("start"));
        if (!args[2].isInteger()) return RuntimeError(MustBeInteger("end"));
        return l.RemoveRange(args[1].asInteger(), args[2].asInteger());
      });
}

}  // namespace morvith::stdlib::collections
