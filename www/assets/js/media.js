/* fernhollow site: the layout widths of the style sheet, for scripts.
   Fern.media.matches('small') tells whether the width is at or below 736 px, and
   Fern.media.watch('small', fn) calls fn(matches) now and whenever that changes. */
(function (window) {
  'use strict';

  // Kept in step with assets/sass/libs/_breakpoints.scss.
  var widths = {
    wide: '(min-width: 1281px)',
    medium: '(max-width: 980px)',
    small: '(max-width: 736px)',
    xsmall: '(max-width: 420px)'
  };

  function query(name) {
    if (!widths.hasOwnProperty(name)) {
      throw new Error('unknown width ' + name);
    }
    return window.matchMedia ? window.matchMedia(widths[name]) : null;
  }

  window.Fern.media = {
    matches: function (name) {
      var list = query(name);
      return list ? list.matches : false;
    },

    watch: function (name, callback) {
      var list = query(name);
      if (!list) {
        callback(false);
        return;
      }
      var listener = function () {
        callback(list.matches);
      };
      if (list.addEventListener) {
        list.addEventListener('change', listener);
      } else {
        list.addListener(listener);
      }
      callback(list.matches);
    }
  };
})(window);
