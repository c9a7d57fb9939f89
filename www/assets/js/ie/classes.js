/* fernhollow site: element.classList for Internet Explorer 9, which lacks it.
   Only what the site's scripts may use: add, remove, toggle and contains, one name each. */
(function (window) {
  if (!window.Element || 'classList' in document.documentElement || !Object.defineProperty) {
    return;
  }

  function ClassNames(element) {
    this.element = element;
  }

  function names(element) {
    var text = element.className.replace(/^\s+|\s+$/g, '');
    return text === '' ? [] : text.split(/\s+/);
  }

  function indexOf(list, name) {
    for (var i = 0; i < list.length; i++) {
      if (list[i] === name) {
        return i;
      }
    }
    return -1;
  }

  ClassNames.prototype.contains = function (name) {
    return indexOf(names(this.element), name) !== -1;
  };

  ClassNames.prototype.add = function (name) {
    var list = names(this.element);
    if (indexOf(list, name) === -1) {
      list.push(name);
      this.element.className = list.join(' ');
    }
  };

  ClassNames.prototype.remove = function (name) {
    var list = names(this.element);
    var at = indexOf(list, name);
    if (at !== -1) {
      list.splice(at, 1);
      this.element.className = list.join(' ');
    }
  };

  ClassNames.prototype.toggle = function (name) {
    if (this.contains(name)) {
      this.remove(name);
      return false;
    }
    this.add(name);
    return true;
  };

  Object.defineProperty(window.Element.prototype, 'classList', {
    get: function () {
      return new ClassNames(this);
    }
  });
})(window);
