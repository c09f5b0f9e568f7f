"use strict";
// Keys, swipes, the position "3 / 24" and the slide show of an album. Names and
// captions are only ever set as text or attribute values, never parsed as markup.
// Without this script the pages and their links work on their own.
(function () {
  const data = window.tolvaneGallery || { photos: [], interval: 5000 };
  // [output name, display name, copy width, height, 2× copy width, height, caption]
  const photos = data.photos;
  const body = document.body;
  const last = photos.length - 1;

  function encoded(name) {
    return encodeURIComponent(name).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  }

  function indexOf(name) {
    for (let i = 0; i < photos.length; i++) if (photos[i][0] === name) return i;
    return -1;
  }

  function position(i) {
    const place = document.getElementById("position");
    if (place && i >= 0) place.textContent = i + 1 + " / " + photos.length;
  }

  function wrap(i) {
    return (i + photos.length) % photos.length;
  }

  // Keys reach the page only when no control wants them; Space on a button stays the button's.
  function onKeys(handlers) {
    document.addEventListener("keydown", (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey || event.isComposing) return;
      const target = event.target;
      if (target instanceof HTMLInputElement) return;
      if (event.key === " " && (target instanceof HTMLButtonElement || target instanceof HTMLAnchorElement)) return;
      const handler = handlers[event.key];
      if (!handler) return;
      event.preventDefault();
      handler();
    });
  }

  function onSwipe(previous, next) {
    let start = null;
    document.addEventListener("touchstart", (event) => {
      start = event.touches.length === 1 ? { x: event.touches[0].clientX, y: event.touches[0].clientY } : null;
    }, { passive: true });
    document.addEventListener("touchend", (event) => {
      if (!start || event.changedTouches.length !== 1) return;
      const dx = event.changedTouches[0].clientX - start.x;
      const dy = event.changedTouches[0].clientY - start.y;
      start = null;
      if (Math.abs(dx) < 50 || Math.abs(dx) < 2 * Math.abs(dy)) return;
      if (dx > 0) previous();
      else next();
    }, { passive: true });
  }

  function go(href) {
    if (href) window.location.href = href;
  }

  function linkOf(selector) {
    const link = document.querySelector(selector);
    return link ? link.getAttribute("href") : null;
  }

  function photoPage() {
    const here = indexOf(body.dataset.photo);
    position(here);
    if (photos.length === 0) return;
    const previous = () => go(linkOf("a[rel=prev]"));
    const next = () => go(linkOf("a[rel=next]"));
    onKeys({
      ArrowLeft: previous,
      ArrowRight: next,
      Home: () => go(encoded(photos[0][0]) + ".html"),
      End: () => go(encoded(photos[last][0]) + ".html"),
      " ": () => go("../slideshow.html#" + encoded(body.dataset.photo)),
      Escape: () => go("../index.html"),
    });
    onSwipe(previous, next);
  }

  function indexPage() {
    const play = document.querySelector("a.play");
    if (play) play.setAttribute("href", "slideshow.html");
  }

  function slideshow() {
    if (photos.length === 0) {
      window.location.replace("index.html");
      return;
    }
    const slide = document.createElement("img");
    slide.id = "slide";
    document.getElementById("stage").prepend(slide);
    const caption = document.getElementById("caption");
    const toggle = document.getElementById("toggle");
    const interval = document.getElementById("interval");
    const fullscreen = document.getElementById("fullscreen");
    const preload = new Image();
    let current = 0;
    let timer = 0;
    let playing = false;

    // The copy, and its 2× copy for screens of more pixels per point, as the photo pages have them.
    function setSources(image, photo) {
      const [name, , width, height, width2x] = photo;
      if (width2x !== width) {
        image.sizes = "(max-width: " + width + "px) 100vw, " + width + "px";
        image.srcset = "photos/" + encoded(name) + " " + width + "w, photos-2x/" + encoded(name) + " " + width2x + "w";
      } else {
        image.removeAttribute("srcset");
        image.removeAttribute("sizes");
      }
      image.src = "photos/" + encoded(name);
      image.width = width;
      image.height = height;
    }

    // The photo shown is in the address, so a reload or a shared link comes back to it.
    function remember(name) {
      const hash = "#" + encoded(name);
      if (window.location.hash === hash) return;
      try {
        window.history.replaceState(null, "", hash);
      } catch (error) {
        window.location.replace(hash);
      }
    }

    function show(i) {
      current = wrap(i);
      const photo = photos[current];
      setSources(slide, photo);
      slide.alt = photo[6] || photo[1];
      caption.textContent = photo[6] || photo[1];
      body.dataset.index = String(current);
      position(current);
      remember(photo[0]);
      setSources(preload, photos[wrap(current + 1)]);
    }

    function delay() {
      const seconds = Number(interval.value);
      return Number.isFinite(seconds) && seconds >= 0.1 ? seconds * 1000 : data.interval;
    }

    function schedule() {
      window.clearTimeout(timer);
      if (!playing) return;
      timer = window.setTimeout(() => {
        show(current + 1);
        schedule();
      }, delay());
    }

    function setPlaying(on) {
      playing = on;
      toggle.textContent = on ? toggle.dataset.pause : toggle.dataset.play;
      toggle.setAttribute("aria-pressed", on ? "true" : "false");
      body.dataset.playing = on ? "true" : "false";
      schedule();
    }

    function step(i) {
      show(i);
      schedule(); // a full interval on the photo chosen by hand
    }

    function toggleFullscreen() {
      const request = document.fullscreenElement
        ? document.exitFullscreen()
        : document.documentElement.requestFullscreen();
      request.catch(() => {}); // refused (no user gesture, a frame without the right): stays as it is
    }

    function showFullscreen() {
      const on = Boolean(document.fullscreenElement);
      fullscreen.textContent = on ? fullscreen.dataset.leave : fullscreen.dataset.enter;
      fullscreen.setAttribute("aria-pressed", on ? "true" : "false");
    }

    function photoInHash() {
      try {
        return indexOf(decodeURIComponent(window.location.hash.slice(1)));
      } catch (error) {
        return -1; // a hash that is not one of ours
      }
    }

    const previous = () => step(current - 1);
    const next = () => step(current + 1);
    document.getElementById("previous").addEventListener("click", previous);
    document.getElementById("next").addEventListener("click", next);
    toggle.addEventListener("click", () => setPlaying(!playing));
    interval.addEventListener("change", schedule);
    if (document.fullscreenEnabled) {
      fullscreen.addEventListener("click", toggleFullscreen);
      document.addEventListener("fullscreenchange", showFullscreen);
    } else {
      fullscreen.hidden = true;
    }
    window.addEventListener("hashchange", () => {
      const wanted = photoInHash();
      if (wanted >= 0 && wanted !== current) step(wanted);
    });
    const toggleKey = () => document.fullscreenEnabled && toggleFullscreen();
    onKeys({
      ArrowLeft: previous,
      ArrowRight: next,
      Home: () => step(0),
      End: () => step(last),
      " ": () => setPlaying(!playing),
      f: toggleKey,
      F: toggleKey,
      // Esc leaves full screen first, then stops the show, then goes to the photo's page.
      Escape: () => {
        if (document.fullscreenElement) toggleFullscreen();
        else if (playing) setPlaying(false);
        else go("pages/" + encoded(photos[current][0]) + ".html");
      },
    });
    onSwipe(previous, next);

    const start = photoInHash();
    show(start < 0 ? 0 : start);
    setPlaying(true);
  }

  function showPage() {
    // The refresh chain is for browsers without scripts; with one, the real slide show.
    window.location.replace("../slideshow.html#" + encoded(body.dataset.photo));
  }

  if (body.classList.contains("photo")) photoPage();
  else if (body.classList.contains("index")) indexPage();
  else if (body.classList.contains("slideshow")) slideshow();
  else if (body.classList.contains("show")) showPage();
})();
