// A user's picture: a server image through the avatar cache, one of our own icons, or the
// default account icon.
import { useEffect, useState } from 'react';
import { cachedImage, isHttpUrl, loadImage } from '../api/images';
import { builtInIconPath, iconPath } from '../icons';

export interface AvatarUser {
  avatarUrl?: string | null;
  avatar?: string | null;
}

const DEFAULT_AVATAR = iconPath('account');

export function Avatar({ user, size = 24, className = '' }: { user?: AvatarUser | null; size?: number; className?: string }) {
  const remote = user?.avatarUrl && isHttpUrl(user.avatarUrl) ? user.avatarUrl : null;
  const builtIn = builtInIconPath(user?.avatar);
  const fallback = !remote && !builtIn;
  const [loaded, setLoaded] = useState<string | undefined>(() => (remote ? cachedImage(remote) : undefined));
  const [failedSource, setFailedSource] = useState<string | null>(null);

  useEffect(() => {
    if (!remote) return;
    let live = true;
    setLoaded(cachedImage(remote));
    loadImage(remote).then((source) => {
      if (live) setLoaded(source ?? undefined);
    });
    return () => {
      live = false;
    };
  }, [remote]);

  let source = remote ? (loaded ?? DEFAULT_AVATAR) : (builtIn ?? DEFAULT_AVATAR);
  if (failedSource === source && source !== DEFAULT_AVATAR) source = DEFAULT_AVATAR;

  const classes = ['user-avatar', fallback ? 'user-avatar--fallback' : '', className].filter(Boolean).join(' ');
  return (
    <span className={classes} style={{ width: size, height: size }}>
      <img
        src={source}
        alt=""
        draggable={false}
        onError={() => {
          if (source !== DEFAULT_AVATAR) setFailedSource(source);
        }}
      />
    </span>
  );
}
