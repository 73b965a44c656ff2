// The GTK shell's injected script: the bridge __CV_BRIDGE__, made in the top frame only and only
// while it shows the page's own origin (__CV_PAGE_SCHEME__ and __CV_PAGE_HOST__). WebKit offers
// the message handler to every frame, so no other frame gets the bridge's key. These comment lines
// are not part of the script the shell injects.
if (window.top === window && location.protocol === '__CV_PAGE_SCHEME__:' && location.host === '__CV_PAGE_HOST__') {
__CV_BRIDGE__
}
