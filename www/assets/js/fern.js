/* fernhollow site: the small core every page loads first, in the head.
   It marks the document as scripted (the style sheets hide fade-ins only then) and runs
   the modules that the other scripts register, once the document has been parsed. */
(function (window, document) {
  'use strict';

  var root = document.documentElement;
  root.className = root.className.replace(/(^|\s)no-js(\s|$)/, '$1js$2');

  var modules = [];
  var started = false;

  function start() {
    if (started) {
      return;
    }
    started = true;
    for (var i = 0; i < modules.length; i++) {
      run(modules[i]);
    }
    // Transitions are held back until the first layout is done, so nothing animates in.
    window.setTimeout(function () {
      document.body.className = document.body.className.replace(/(^|\s)is-loading(\s|$)/, ' ');
    }, 100);
  }

  function run(module) {
    try {
      module.init(document);
    } catch (error) {
      if (window.console) {
        window.console.error('fernhollow: module ' + module.name + ' failed', error);
      }
    }
  }

  var Fern = {
    // Registers a module; init(document) runs once the document is ready.
    module: function (name, init) {
      var module = { name: name, init: init };
      modules.push(module);
      if (started) {
        run(module);
      }
    },

    // Every element matching selector below scope, as an array.
    all: function (selector, scope) {
      return Array.prototype.slice.call((scope || document).querySelectorAll(selector));
    },

    // Adds an event listener and returns a function that removes it again.
    on: function (target, type, handler) {
      target.addEventListener(type, handler, false);
      return function () {
        target.removeEventListener(type, handler, false);
      };
    }
  };

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start, false);
  } else {
    window.setTimeout(start, 0);
  }

  window.Fern = Fern;
})(window, document);
