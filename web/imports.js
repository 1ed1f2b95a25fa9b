// The one function the library imports from its host, declared for the
// linker; lpk.js supplies the real one when it instantiates lpk.wasm.
mergeInto(LibraryManager.library, {
  lpk_progress: function (index, percent) {},
});
